/*
 * Stores each item as one allocation, a header followed by a copy of the caller's bytes, and hands
 * out the address of those bytes. hdr_of and data_of step between the two addresses. The four
 * insertion calls all end in list_do_insert, which creates the list head on first use. Each header
 * points back to its head, so calls that take only an item can still update the ends and the
 * length.
 */
#include "base/list.h"

#include <stdlib.h>
#include <string.h>

struct list_head;

struct list_item_hdr {
    list_head *    head;
    list_item_hdr *prev;
    list_item_hdr *next;
    size_t         size; // number of data bytes, so that a search never reads past them
    // the item's data bytes follow, suitably aligned
};

struct list_head {
    list_item_hdr *first;
    list_item_hdr *last;
    size_t         length;
};

namespace {
// Header size rounded up so that the data bytes are aligned for any type.
constexpr size_t HDR_SIZE =
  (sizeof(list_item_hdr) + alignof(max_align_t) - 1) / alignof(max_align_t) * alignof(max_align_t);

// Works only on addresses that data_of produced, because it steps back HDR_SIZE bytes without
// checking what lies there. Null passes through as null.
list_item_hdr *
hdr_of(list_item *item)
{
    return item ? (list_item_hdr *) ((unsigned char *) item - HDR_SIZE) : NULL;
}

list_item *
data_of(list_item_hdr *hdr)
{
    return hdr ? (list_item *) ((unsigned char *) hdr + HDR_SIZE) : NULL;
}

// Inserts before `where` (at the end when where is null).
list_item *
list_do_insert(list *lst, list_item_hdr *where, const void *data, size_t data_size)
{
    // An item without data bytes is refused, so zero size gives null and leaves the list as it
    // was.
    if (!lst || !data_size) {
        return NULL;
    }
    bool created = false;
    if (!*lst) {
        *lst = (list) calloc(1, sizeof(list_head));
        if (!*lst) {
            return NULL;
        }
        // Remembered so that a failed item allocation also takes back the new head, leaving the
        // caller's list null as before.
        created = true;
    }
    list_head *    head = *lst;
    list_item_hdr *item = (list_item_hdr *) malloc(HDR_SIZE + data_size);
    if (!item) {
        if (created) {
            free(*lst);
            *lst = NULL;
        }
        return NULL;
    }
    if (data) {
        memcpy(data_of(item), data, data_size);
    } else {
        // Without source data the item starts zeroed; list_append_moved relies on this form to get
        // room and then constructs its value there.
        memset(data_of(item), 0, data_size);
    }
    item->head = head;
    item->size = data_size;
    // An emptied list keeps its head, so emptiness is judged by first and not by the head pointer.
    if (!head->first) {
        item->prev = item->next = NULL;
        head->first = head->last = item;
    } else if (where) {
        item->next = where;
        item->prev = where->prev;
        if (where->prev) {
            where->prev->next = item;
        } else {
            head->first = item;
        }
        where->prev = item;
    } else {
        item->prev = head->last;
        item->next = NULL;
        head->last->next = item;
        head->last = item;
    }
    head->length++;
    return data_of(item);
}
} // namespace

size_t
list_length(list lst)
{
    return lst ? lst->length : 0;
}

list_item *
list_append(list *lst, const void *data, size_t data_size)
{
    return list_do_insert(lst, NULL, data, data_size);
}

list_item *
list_insert(list *lst, const void *data, size_t data_size)
{
    if (!lst) {
        return NULL;
    }
    // With no first item the position is null, which means the end; in an empty list that is also
    // the front.
    return list_do_insert(lst, *lst ? (*lst)->first : NULL, data, data_size);
}

list_item *
list_insert_after(list_item *where, const void *data, size_t data_size)
{
    list_item_hdr *hdr = hdr_of(where);
    if (!hdr) {
        return NULL;
    }
    list_head *head = hdr->head;
    // After the last item, next is null and the new item is appended. Passing the local head is
    // enough, as it is not null and so is not replaced.
    return list_do_insert(&head, hdr->next, data, data_size);
}

list_item *
list_insert_before(list_item *where, const void *data, size_t data_size)
{
    list_item_hdr *hdr = hdr_of(where);
    if (!hdr) {
        return NULL;
    }
    list_head *head = hdr->head;
    return list_do_insert(&head, hdr, data, data_size);
}

bool
list_is_member(list lst, list_item *item)
{
    // Compares the head kept in the item's header instead of walking the list, so item must be
    // null or an item not yet freed.
    list_item_hdr *hdr = hdr_of(item);
    return lst && hdr && hdr->head == lst;
}

list_item *
list_front(list lst)
{
    return lst ? data_of(lst->first) : NULL;
}

list_item *
list_back(list lst)
{
    return lst ? data_of(lst->last) : NULL;
}

list_item *
list_next(list_item *item)
{
    list_item_hdr *hdr = hdr_of(item);
    return hdr ? data_of(hdr->next) : NULL;
}

list_item *
list_prev(list_item *item)
{
    list_item_hdr *hdr = hdr_of(item);
    return hdr ? data_of(hdr->prev) : NULL;
}

list_item *
list_at(list lst, size_t index)
{
    if (!lst || index >= lst->length) {
        return NULL;
    }
    list_item_hdr *item = lst->first;
    // The bound check above keeps this walk from reaching null: with length 3, index 2 takes two
    // steps and lands on the last item.
    while (index--) {
        item = item->next;
    }
    return data_of(item);
}

namespace {
list_item *
find_from(list_item_hdr *item, const void *data, size_t data_size)
{
    if (!data || !data_size) {
        return NULL;
    }
    // items of other sizes may share the list: one shorter than data_size cannot match
    for (; item; item = item->next) {
        // Only the first data_size bytes are compared, so a search for 4 bytes also finds an
        // 8-byte item that begins with them.
        if ((item->size >= data_size) && !memcmp(data_of(item), data, data_size)) {
            return data_of(item);
        }
    }
    return NULL;
}
} // namespace

list_item *
list_find(list lst, const void *data, size_t data_size)
{
    return lst ? find_from(lst->first, data, data_size) : NULL;
}

list_item *
list_find_next(list_item *from, const void *data, size_t data_size)
{
    // Starts behind from, so repeated calls step through equal items without returning the same
    // one again.
    list_item_hdr *hdr = hdr_of(from);
    return hdr ? find_from(hdr->next, data, data_size) : NULL;
}

// Frees the item, so its address must not be used afterwards; a loop that removes items has to
// fetch list_next first. Removing the sole item sets both ends to null but keeps the head, which
// list_destroy releases.
void
list_remove(list_item *item)
{
    list_item_hdr *hdr = hdr_of(item);
    if (!hdr) {
        return;
    }
    list_head *head = hdr->head;
    if (hdr->prev) {
        hdr->prev->next = hdr->next;
    } else {
        head->first = hdr->next;
    }
    if (hdr->next) {
        hdr->next->prev = hdr->prev;
    } else {
        head->last = hdr->prev;
    }
    head->length--;
    free(hdr);
}

void
list_destroy(list *lst)
{
    if (!lst || !*lst) {
        return;
    }
    list_item_hdr *item = (*lst)->first;
    while (item) {
        // Read before the free, since the link lies inside the block being released.
        list_item_hdr *next = item->next;
        free(item);
        item = next;
    }
    free(*lst);
    *lst = NULL;
}
