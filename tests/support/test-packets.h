// Memory sources and destinations, key packets and packet framing shared by the packet tests.
#ifndef VYK_TEST_PACKETS_H_
#define VYK_TEST_PACKETS_H_

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>
#include "bytes.h"
#include "packet/stream.h"
#include "packet/key-packet.h"

// Memory source over a copy of the bytes, closed on scope exit.
struct MemSource {
    bytes        data;
    pgp_source_t src{};
    explicit MemSource(const bytes &d) : data(d)
    {
        EXPECT_EQ(init_mem_src(&src, data.data(), data.size(), false), VYK_SUCCESS);
    }
    ~MemSource() { src_close(&src); }
};

// Growable memory destination, closed on scope exit.
struct MemDest {
    pgp_dest_t dst{};
    MemDest() { EXPECT_EQ(init_mem_dest(&dst, NULL, 0), VYK_SUCCESS); }
    ~MemDest() { dst_close(&dst, true); }
    bytes
    get()
    {
        dst_flush(&dst);
        const uint8_t *mem = (const uint8_t *) mem_dest_get_memory(&dst);
        return mem ? bytes(mem, mem + dst.writeb) : bytes();
    }
};

// Key packet freed, its secrets wiped, on scope exit.
struct KeyPkt {
    pgp_key_pkt_t pkt{};
    KeyPkt() = default;
    KeyPkt(const KeyPkt &) = delete;
    KeyPkt &operator=(const KeyPkt &) = delete;
    ~KeyPkt() { free_key_pkt(&pkt); }
};

// Whole packet with a new-format header and the shortest definite length.
bytes packet(int tag, const bytes &body);
// (tag, body) of each packet of data (old or new format headers, definite lengths only).
std::vector<std::pair<int, bytes>> packet_bodies(const bytes &data);
// The packets again, each with packet().
bytes packets_of(const std::vector<std::pair<int, bytes>> &pkts);

// A GnuPG key stub (keys gpg exports with --export-secret-subkeys) with the bytes that follow
// the stub's S2K specifier byte 101 changed: the specifier to specifier, and the "GNU" mode byte to
// mode. The stub's packets keep their lengths.
bytes gnu_stub_variant(const bytes &stub, uint8_t specifier, uint8_t mode);

// One packet of binary OpenPGP data, as split_packets found it.
struct SplitPacket {
    int                 tag = -1;
    bytes               raw;        // the whole packet, every header included
    size_t              hdrlen = 0; // bytes of the tag and the first length field
    bytes               body;       // the body, partial-length chunks joined
    std::vector<size_t> chunks;     // body bytes after each length field
    std::vector<size_t> lenbytes;   // size of each length field
};

// Splits old- and new-format packets, partial lengths joined. Every header and body byte is
// bounds-checked: data that ends inside a header or a body, or an old-format packet of
// indeterminate length, fails the calling test and ends the list there.
std::vector<SplitPacket> split_packets(const bytes &data);

// Session key that gpg reported for a fixture file, from a list under tests/data with lines
// "<file> <cipher>:<hex key>": (cipher, key), or (0, empty) when the file is not listed.
std::pair<int, bytes> gpg_session_key(const std::string &list, const std::string &file);

// Records of gpg's --with-colons listing of a fixture key, tests/data/gpg/<name>.colons, each
// split into its fields; empty lines are left out.
std::vector<std::vector<std::string>> gpg_colon_records(const std::string &name);

#endif
