// Doubly linked list of value copies. A null list is a valid empty list; items are addressed by
// the address of their data bytes, which follow the item header in one allocation.
#ifndef VYK_BASE_LIST_H_
#define VYK_BASE_LIST_H_

#include <stddef.h>

typedef struct list_head *list;
typedef void *            list_item;

size_t     list_length(list lst);
list_item *list_append(list *lst, const void *data, size_t data_size);
list_item *list_insert(list *lst, const void *data, size_t data_size);
list_item *list_insert_after(list_item *where, const void *data, size_t data_size);
list_item *list_insert_before(list_item *where, const void *data, size_t data_size);
bool       list_is_member(list lst, list_item *item);
list_item *list_front(list lst);
list_item *list_back(list lst);
list_item *list_next(list_item *item);
list_item *list_prev(list_item *item);
list_item *list_at(list lst, size_t index);
list_item *list_find(list lst, const void *data, size_t data_size);
list_item *list_find_next(list_item *from, const void *data, size_t data_size);
void       list_remove(list_item *item);
void       list_destroy(list *lst);

#ifdef __cplusplus
#include <new>
#include <utility>
// Appends *val moved into a new item: raw fields are copied, owning members (integers) move,
// and *val keeps no share of them. Null, with *val untouched, when the item cannot be made.
// Items are raw memory, released without destructors: free an item's contents before removal.
// A move that has to copy (an integer borrowing bytes is copied, not moved) and finds memory
// short gives null too, with no item left; *val may then have lost the integers moved before.
template <typename T>
T *
list_append_moved(list *lst, T *val)
{
    void *item = list_append(lst, NULL, sizeof(T));
    if (!item) {
        return (T *) NULL;
    }
    try {
        return new (item) T(std::move(*val));
    } catch (const std::bad_alloc &) {
        list_remove((list_item *) item);
        return (T *) NULL;
    }
}
#endif

#endif
