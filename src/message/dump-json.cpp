// JSON form of the packet dump: the walk's values as members of one object per packet.
#include "message/dump.h"

#include <string.h>
#include <string>
#include <vector>
#include <json.h>
#include "base/utils.h"
#include "base/json-secret.h"
#include "crypto/s2k.h"
#include "message/dump-common.h"
#include "message/dump-walk.h"

namespace pgp_dump {
namespace {

// Builds a JSON tree from the values a packet walk hands over: packets become objects in the
// caller's array, and the sections inside them nested objects or arrays. Opening a section pushes
// a frame, values go to the innermost frame that holds an object, and closing pops the frame and
// only then attaches it to its parent, so opening and closing calls must pair up. A failed
// allocation is kept in status_, after which further values are released instead of attached.
// Values whose label has no JSON name are left out.
class json_emitter : public emitter {
  public:
    json_emitter(const vyk_dump_ctx_t *ctx, json_object *pkts) : ctx_(ctx), root_(pkts) {}
    ~json_emitter() override
    {
        // sections left open by a failed walk
        for (frame &f : frames_) {
            // A section joins its parent only when closed, so no object on the stack is owned by
            // another one and each needs its own release. root_ stays with the caller.
            if (f.obj) {
                json_object_put(f.obj);
            }
        }
    }
    json_emitter(const json_emitter &) = delete;
    json_emitter &operator=(const json_emitter &) = delete;

    bool
    shows(label l) const override
    {
        return l.json;
    }
    vyk_result_t
    status() const override
    {
        return status_;
    }

    void begin_packet(pgp_source_t *src, const pgp_packet_hdr_t *hdr) override;
    void begin_subpacket(const pgp_sig_subpkt_t *subpkt) override;
    void begin_compressed(int alg) override;
    void end_compressed(bool rest_skipped) override;
    // A label without a JSON name still pushes a frame, so that the matching close() has something
    // to pop. Its members land in the nearest outer object.
    void
    open(label l) override
    {
        push(l.json, l.json ? json_object_new_object() : NULL, l.json != NULL);
    }
    void
    open_list(const char *name) override
    {
        push(name, json_object_new_array(), true);
    }
    void close() override;

    void
    integer(label l, int64_t val) override
    {
        if (l.json) {
            add(l.json, json_object_new_int64(val));
        }
    }
    void
    flag(label l, int val) override
    {
        if (l.json) {
            add(l.json, json_object_new_boolean(val != 0));
        }
    }
    void named(label l, int val, const pgp_map_t *map) override;
    void
    hex(label l, const uint8_t *val, size_t len, bool) override
    {
        // The status check comes first because after a failed push cur() is the outer container,
        // which may be an array that cannot take a named member.
        if (l.json && !status_ && !obj_add_hex_json(cur(), l.json, val, len)) {
            status_ = VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    void mpi(label l, const pgp_mpi_t *val) override;
    void
    time(label l, uint32_t val) override
    {
        integer(l, val);
    }
    void
    expiration(label l, uint32_t secs) override
    {
        integer(l, secs);
    }
    void text(label l, const void *val, size_t len) override;
    void
    string(label l, const char *val) override
    {
        if (l.json) {
            add(l.json, json_object_new_string(val));
        }
    }
    void alg_list(label l, const uint8_t *algs, size_t count, const pgp_map_t *map) override;
    void bits(label l, uint8_t val, const pgp_bit_map_t *map) override;
    void
    iterations(label l, uint32_t coded) override
    {
        integer(l, (int64_t) pgp_s2k_decode_iterations((uint8_t) coded));
    }
    void
    uncomputed(label l) override
    {
        if (l.json && !status_) {
            json_object_object_add(cur(), l.json, NULL);
            // A JSON null is a null pointer in json-c, so the value itself cannot show whether it
            // was stored. The lookup tests for the key alone.
            if (!json_object_object_get_ex(cur(), l.json, NULL)) {
                status_ = VYK_ERROR_OUT_OF_MEMORY;
            }
        }
    }
    void
    rows(label l, const uint8_t *val, size_t len) override
    {
        hex(l, val, len, false);
    }

  protected:
    // Free-form lines belong to the text form and leave no trace in the JSON.
    void
    vline(const char *, va_list) override
    {
    }

  private:
    // An open section: its object (null for one of the text form only), the member name it
    // gets in its parent, or null to be appended to the parent array.
    struct frame {
        json_object *obj;
        const char * name;
    };

    const vyk_dump_ctx_t *ctx_;
    json_object *         root_; // the caller's array of packets
    std::vector<frame>    frames_;
    // Goes from success to out of memory and is not reset, so one failure holds for the rest of
    // the dump.
    vyk_result_t          status_ = VYK_SUCCESS;

    // The innermost open object or array.
    json_object *
    cur() const
    {
        // Frames without an object are passed over, so values inside a text-only section join the
        // enclosing object. With no object open, the caller's array is the target.
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            if (it->obj) {
                return it->obj;
            }
        }
        return root_;
    }
    void
    push(const char *name, json_object *obj, bool wanted)
    {
        if (wanted && !obj) {
            status_ = VYK_ERROR_OUT_OF_MEMORY;
        }
        // The frame is pushed even when the allocation failed, which keeps later close() calls in
        // step with their openings.
        frames_.push_back(frame{obj, name});
    }
    // Attaches val (owned) to obj: as member name, or appended when name is null.
    void
    attach(json_object *obj, const char *name, json_object *val)
    {
        // Once an error is set the value is dropped here. Callers can thus hand over a new value
        // without checking the status, and it does not leak.
        if (status_) {
            json_object_put(val);
            return;
        }
        bool ok = name ? obj_add_field_json(obj, name, val) : array_add_element_json(obj, val);
        if (!ok) {
            status_ = VYK_ERROR_OUT_OF_MEMORY;
        }
    }
    void
    add(const char *name, json_object *val)
    {
        attach(cur(), name, val);
    }
    void dump_raw(pgp_source_t *src, const pgp_packet_hdr_t *hdr, json_object *pkt);
};

void
json_emitter::close()
{
    // Popped before attaching, so that cur() is the parent and not the section itself. Needs at
    // least one open frame.
    frame f = frames_.back();
    frames_.pop_back();
    if (f.obj) {
        attach(cur(), f.name, f.obj);
    }
}

// Adds the raw body bytes to the packet object. Runs after the header section is closed, when
// cur() is pkt again, and while the packet is still ahead in the source. A failed peek only leaves
// the "raw" member out and does not end the dump.
void
json_emitter::dump_raw(pgp_source_t *src, const pgp_packet_hdr_t *hdr, json_object *pkt)
{
    raw_peek raw;
    peek_raw(ctx_, src, hdr, PGP_DUMP_RAW_JSON_MAX, ctx_->secrets != NULL, &raw);
    if (raw.failed) {
        return;
    }
    const uint8_t *body = raw.buf.get() + raw.hdrlen;
    // Secret packets take this path only when nothing was held back, that is when shown equals the
    // peeked length. A shortened one holds just its public part and goes through json-c like other
    // packets.
    if (is_secret_tag(hdr->tag) && (raw.shown == raw.bodylen) && ctx_->secrets) {
        // secret bytes asked for: kept out of json-c
        if (!ctx_->secrets->add_hex(pkt, "raw", body, raw.shown)) {
            status_ = VYK_ERROR_OUT_OF_MEMORY;
        }
        return;
    }
    if (!obj_add_hex_json(pkt, "raw", body, raw.shown)) {
        status_ = VYK_ERROR_OUT_OF_MEMORY;
        return;
    }
    // The count covers peeked bytes only, at most PGP_DUMP_RAW_JSON_MAX. With 900 body bytes
    // peeked and 400 of them public, "raw" holds 400 bytes and "raw.redacted" is 500.
    if (raw.shown < raw.bodylen) {
        add("raw.redacted", json_object_new_int64((int64_t)(raw.bodylen - raw.shown)));
    }
}

void
json_emitter::begin_packet(pgp_source_t *src, const pgp_packet_hdr_t *hdr)
{
    // No member name: a packet is appended to the array around it, either the caller's or the
    // "contents" of a compressed packet. The frame stays open for the packet's values until
    // close().
    push(NULL, json_object_new_object(), true);
    // Without the new object cur() would return the outer container, and the raw bytes below would
    // be aimed at the wrong place.
    if (status_) {
        return;
    }
    json_object *pkt = cur();
    open(label{NULL, "header"});
    integer(both("offset"), (int64_t) src->readb);
    named(both("tag"), hdr->tag, packet_tag_map);
    hex(both("raw"), hdr->hdr, hdr->hdr_len, false);
    // Partial and indeterminate packets do not state their full length up front, so "length" is
    // left out and the two flags tell why.
    if (!hdr->partial && !hdr->indeterminate) {
        integer(both("length"), (int64_t) hdr->pkt_len);
    }
    flag(both("partial"), hdr->partial);
    flag(both("indeterminate"), hdr->indeterminate);
    close();
    if (ctx_->dump_packets && !status_) {
        dump_raw(src, hdr, pkt);
    }
}

void
json_emitter::begin_subpacket(const pgp_sig_subpkt_t *subpkt)
{
    // Appended without a name, so the enclosing open section has to be an array.
    push(NULL, json_object_new_object(), true);
    named(both("type"), subpkt->type, sig_subpkt_type_map);
    integer(both("length"), (int64_t) subpkt->len);
    flag(both("hashed"), subpkt->hashed);
    flag(both("critical"), subpkt->critical);
    if (ctx_->dump_packets) {
        hex(both("raw"), subpkt->data, subpkt->len, false);
    }
}

void
json_emitter::begin_compressed(int alg)
{
    named(both("algorithm"), alg, z_alg_map);
    push("contents", json_object_new_array(), true);
}

// The packets inside come after the note on the rest.
void
json_emitter::end_compressed(bool rest_skipped)
{
    // Popped by hand instead of through close(): the note must go into the packet object, and
    // before "contents" is attached, since json-c keeps members in the order they were added.
    frame contents = frames_.back();
    frames_.pop_back();
    if (rest_skipped) {
        add("rest not decompressed", json_object_new_boolean(true));
    }
    if (contents.obj) {
        attach(cur(), contents.name, contents.obj);
    }
}

// Number under the name and its table name under "name.str".
void
json_emitter::named(label l, int val, const pgp_map_t *map)
{
    if (!l.json) {
        return;
    }
    std::string sname = std::string(l.json) + ".str";
    add(l.json, json_object_new_int64(val));
    add(sname.c_str(), json_object_new_string(name_of(val, map)));
}

// Bit count under "name.bits" and, with dump_mpi, the value under "name.raw".
void
json_emitter::mpi(label l, const pgp_mpi_t *val)
{
    if (!l.json) {
        return;
    }
    std::string bits = std::string(l.json) + ".bits";
    add(bits.c_str(), json_object_new_int64((int64_t) mpi_bits(val)));
    if (ctx_->dump_mpi) {
        std::string raw = std::string(l.json) + ".raw";
        // hex() reads only the JSON name of the label, and the string behind it outlives the call.
        hex(label{NULL, raw.c_str()}, val->data(), val->len(), false);
    }
}

// Untrusted bytes as a JSON text: well-formed UTF-8 (NUL bytes included, which json-c writes
// as \u0000) as a string of its exact length; anything else as lower-case hex, with
// "name.hex": true, so the document stays valid JSON and nothing is cut off.
void
json_emitter::text(label l, const void *val, size_t len)
{
    if (!l.json) {
        return;
    }
    const uint8_t *buf = (const uint8_t *) val;
    if (is_valid_utf8(buf, len)) {
        add(l.json, json_object_new_string_len((const char *) buf, (int) len));
        return;
    }
    std::string hname = std::string(l.json) + ".hex";
    hex(l, buf, len, false);
    add(hname.c_str(), json_object_new_boolean(true));
}

// Numbers under the name, their table names under "name.str".
void
json_emitter::alg_list(label l, const uint8_t *algs, size_t count, const pgp_map_t *map)
{
    if (!l.json) {
        return;
    }
    json_object *nums = json_object_new_array();
    json_object *names = json_object_new_array();
    std::string  sname = std::string(l.json) + ".str";
    bool         ok = nums && names;
    for (size_t i = 0; ok && (i < count); i++) {
        ok = array_add_element_json(nums, json_object_new_int(algs[i])) &&
             array_add_element_json(names, json_object_new_string(name_of(algs[i], map)));
    }
    if (!ok) {
        // With the error set, the two add() calls below release the arrays, whether complete, half
        // filled or null, so no separate cleanup is needed.
        status_ = VYK_ERROR_OUT_OF_MEMORY;
    }
    add(l.json, nums);
    add(sname.c_str(), names);
}

// The byte under the name, the names of its set bits under "name.str".
void
json_emitter::bits(label l, uint8_t val, const pgp_bit_map_t *map)
{
    if (!l.json) {
        return;
    }
    add(l.json, json_object_new_int64(val));
    json_object *arr = json_object_new_array();
    bool         ok = arr;
    // The table ends at a row with a null string. Set bits without a row show up only in the
    // number, and a zero byte gives an empty array.
    for (const pgp_bit_map_t *bit = map; ok && bit->string; bit++) {
        if (val & bit->mask) {
            ok = array_add_element_json(arr, json_object_new_string(bit->string));
        }
    }
    if (!ok) {
        status_ = VYK_ERROR_OUT_OF_MEMORY;
    }
    std::string sname = std::string(l.json) + ".str";
    add(sname.c_str(), arr);
}

} // namespace

// Appends the packets of src to pkts, which the caller keeps owning. After a failed walk pkts
// still holds the packets closed before the failure.
vyk_result_t
dump_json_block(vyk_dump_ctx_t *ctx, pgp_source_t *src, json_object *pkts)
{
    json_emitter e(ctx, pkts);
    return dump_walk(ctx, src, e);
}

} // namespace pgp_dump
