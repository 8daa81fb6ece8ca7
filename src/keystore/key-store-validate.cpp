// Validation of the keys a load brought into a store. A primary key's validation touches only
// that key (its derived fields and its cache of public numbers); a subkey's touches the subkey
// and reads its primary. So each primary key with its subkeys is one piece of work that shares
// nothing written with any other piece, and many pieces may run on a few threads at once. Only
// signatures and public numbers are looked at; nothing here reads secret material. Each piece's
// diagnostics are kept back and written afterwards in piece order, so the log reads as if one
// thread had done it all.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "keystore/key-store.h"
#include "key/pgp-key.h"
#include "base/logging.h"
#include "key/key-validate.h"

namespace {

// Below this many pieces one thread does it all: starting threads would cost more than it saves.
const size_t PARALLEL_MIN_PIECES = 32;
// Pieces per thread at the least, and threads at the most, when the store does not say.
const size_t PIECES_PER_THREAD = 16;
const size_t MAX_THREADS = 8;

struct piece_t {
    pgp_key_t *              primary = nullptr; // validated first when set
    std::vector<pgp_key_t *> subkeys;           // then these, against their primary
    vyk_log_lines_t          log;
};

void
run_piece(vyk_key_store_t *store, piece_t &piece)
{
    if (piece.primary) {
        pgp_key_validate(piece.primary, store);
    }
    for (pgp_key_t *subkey : piece.subkeys) {
        pgp_key_validate(subkey, store);
    }
}

size_t
thread_count(const vyk_key_store_t *store, size_t pieces)
{
    if (store->validation_threads) {
        return std::min(store->validation_threads, std::max<size_t>(pieces, 1));
    }
    if (pieces < PARALLEL_MIN_PIECES) {
        return 1;
    }
    size_t hw = std::thread::hardware_concurrency();
    return std::max<size_t>(1, std::min<size_t>({(size_t) hw, MAX_THREADS, pieces / PIECES_PER_THREAD}));
}

// Runs the pieces on count threads (the calling one included); the first exception a piece
// throws is thrown again here once all threads are done.
void
run_parallel(vyk_key_store_t *store, std::vector<piece_t> &pieces, size_t count)
{
    std::atomic<size_t> next(0);
    std::exception_ptr  error;
    std::mutex          error_lock;
    auto                work = [&]() {
        for (size_t i = next++; i < pieces.size(); i = next++) {
            vyk_log_capture(&pieces[i].log);
            try {
                run_piece(store, pieces[i]);
            } catch (...) {
                std::lock_guard<std::mutex> hold(error_lock);
                if (!error) {
                    error = std::current_exception();
                }
            }
            vyk_log_capture(nullptr);
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < count; i++) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            // fewer threads then: the calling one does the rest
            break;
        }
    }
    work();
    for (auto &thread : threads) {
        thread.join();
    }
    for (const auto &piece : pieces) {
        vyk_log_replay(piece.log);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace

void
vyk_key_store_validate_pending(vyk_key_store_t *store)
{
    if (!store || store->disable_validation) {
        return;
    }
    // Pieces in store order: each primary key that needs validation with all its subkeys, and
    // each other subkey that needs it with the others of its primary. A subkey whose primary
    // cannot be found, or is not a primary key, is left to this thread afterwards.
    std::vector<piece_t>                      pieces;
    std::unordered_map<pgp_key_t *, size_t>   piece_of;
    std::unordered_set<pgp_key_t *>           taken;
    std::vector<pgp_key_t *>                  leftovers;
    auto                                      piece_for = [&](pgp_key_t *primary) -> piece_t & {
        auto it = piece_of.find(primary);
        if (it != piece_of.end()) {
            return pieces[it->second];
        }
        piece_of[primary] = pieces.size();
        pieces.emplace_back();
        return pieces.back();
    };
    auto add_subkey = [&](pgp_key_t *subkey) {
        if (!taken.insert(subkey).second) {
            return;
        }
        pgp_key_t *primary =
          subkey->primary_grip ? vyk_key_store_get_key_by_grip(store, subkey->primary_grip) : nullptr;
        if (!primary || !pgp_key_is_primary_key(primary)) {
            leftovers.push_back(subkey);
            return;
        }
        piece_for(primary).subkeys.push_back(subkey);
    };
    for (list_item *li = list_front(store->keys); li; li = list_next(li)) {
        pgp_key_t *key = (pgp_key_t *) li;
        if (key->validated) {
            continue;
        }
        if (pgp_key_is_primary_key(key)) {
            piece_for(key).primary = key;
            for (list_item *gi = list_front(key->subkey_grips); gi; gi = list_next(gi)) {
                pgp_key_t *subkey = vyk_key_store_get_key_by_grip(store, (const uint8_t *) gi);
                if (subkey && pgp_key_is_subkey(subkey)) {
                    add_subkey(subkey);
                }
            }
        } else if (pgp_key_is_subkey(key)) {
            add_subkey(key);
        }
    }
    // A subkey is validated against its primary's final state: primaries first in each piece.
    size_t count = thread_count(store, pieces.size());
    if (count <= 1) {
        for (auto &piece : pieces) {
            run_piece(store, piece);
        }
    } else {
        run_parallel(store, pieces, count);
    }
    for (pgp_key_t *subkey : leftovers) {
        pgp_key_validate(subkey, store);
    }
}

void
vyk_key_store_set_accept_weak_hashes(vyk_key_store_t *store, bool accept)
{
    if (!store || (store->accept_weak_hashes == accept)) {
        return;
    }
    store->accept_weak_hashes = accept;
    for (list_item *li = list_front(store->keys); li; li = list_next(li)) {
        ((pgp_key_t *) li)->validated = false;
    }
    vyk_key_store_validate_pending(store);
}

vyk_key_store_deferred_validation::vyk_key_store_deferred_validation(vyk_key_store_t *store)
    : store_(store && !store->defer_validation ? store : nullptr)
{
    if (store_) {
        store_->defer_validation = true;
    }
}

void
vyk_key_store_deferred_validation::finish()
{
    if (!store_) {
        return;
    }
    vyk_key_store_t *store = store_;
    store_ = nullptr;
    store->defer_validation = false;
    vyk_key_store_validate_pending(store);
}

vyk_key_store_deferred_validation::~vyk_key_store_deferred_validation()
{
    try {
        finish();
    } catch (...) {
        // an early return already reports the failure; keys left unvalidated read as invalid
    }
}
