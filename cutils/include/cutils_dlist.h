#ifndef CUTILS_DLIST_H
#define CUTILS_DLIST_H

/* Intrusive doubly linked list: a node begins with its links and the user's data follows.
 * No locking; users lock around it. */

typedef struct cutils_dlist_node
{
    struct cutils_dlist_node *next;
    struct cutils_dlist_node *prev;
} cutils_dlist_node;

typedef struct
{
    cutils_dlist_node *first;
    cutils_dlist_node *last;
} cutils_dlist;

void cutils_dlist_init(cutils_dlist *list);
void cutils_dlist_push_front(cutils_dlist *list, cutils_dlist_node *node);
void cutils_dlist_push_back(cutils_dlist *list, cutils_dlist_node *node);
void cutils_dlist_remove(cutils_dlist *list, cutils_dlist_node *node);
/* Both give the removed node's former neighbour (NULL at the end). */
cutils_dlist_node *cutils_dlist_remove_and_next(cutils_dlist *list, cutils_dlist_node *node);
cutils_dlist_node *cutils_dlist_remove_and_prev(cutils_dlist *list, cutils_dlist_node *node);

#endif
