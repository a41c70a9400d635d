/* Intrusive doubly linked list. */

#include "cutils_dlist.h"

#include <stddef.h>

void cutils_dlist_init(cutils_dlist *list)
{
    list->first = NULL;
    list->last = NULL;
}

void cutils_dlist_push_front(cutils_dlist *list, cutils_dlist_node *node)
{
    node->next = list->first;
    node->prev = NULL;
    if (list->first != NULL)
    {
        list->first->prev = node;
    }
    else
    {
        list->last = node;
    }
    list->first = node;
}

void cutils_dlist_push_back(cutils_dlist *list, cutils_dlist_node *node)
{
    node->prev = list->last;
    node->next = NULL;
    if (list->last != NULL)
    {
        list->last->next = node;
    }
    else
    {
        list->first = node;
    }
    list->last = node;
}

void cutils_dlist_remove(cutils_dlist *list, cutils_dlist_node *node)
{
    if (node->prev != NULL)
    {
        node->prev->next = node->next;
    }
    else
    {
        list->first = node->next;
    }
    if (node->next != NULL)
    {
        node->next->prev = node->prev;
    }
    else
    {
        list->last = node->prev;
    }
    node->next = NULL;
    node->prev = NULL;
}

cutils_dlist_node *cutils_dlist_remove_and_next(cutils_dlist *list, cutils_dlist_node *node)
{
    cutils_dlist_node *next = node->next;
    cutils_dlist_remove(list, node);
    return next;
}

cutils_dlist_node *cutils_dlist_remove_and_prev(cutils_dlist *list, cutils_dlist_node *node)
{
    cutils_dlist_node *prev = node->prev;
    cutils_dlist_remove(list, node);
    return prev;
}
