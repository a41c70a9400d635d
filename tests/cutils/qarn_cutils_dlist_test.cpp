/*
 * Exercises an intrusive doubly linked list, whose nodes live inside the caller's items. One list
 * is filled from both ends, thinned out, emptied and used again. After changes it is read along
 * the next links and along the prev links, and the two readings must agree, which exposes a link
 * repaired in one direction only.
 */
#include "cutils_dlist.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct item
{
    cutils_dlist_node node; /* first, so a node is its item */
    int value;
};

std::vector<int> forward(const cutils_dlist &list)
{
    std::vector<int> values;
    for (const cutils_dlist_node *node = list.first; node != NULL; node = node->next)
    {
        values.push_back(reinterpret_cast<const item *>(node)->value);
    }
    return values;
}

std::vector<int> backward(const cutils_dlist &list)
{
    std::vector<int> values;
    for (const cutils_dlist_node *node = list.last; node != NULL; node = node->prev)
    {
        // Inserting at the front undoes the reversed walk, so the result compares directly with
        // forward().
        values.insert(values.begin(), reinterpret_cast<const item *>(node)->value);
    }
    return values;
}

TEST(cutils_dlist, pushes_and_removals_keep_both_directions_consistent)
{
    cutils_dlist list;
    cutils_dlist_init(&list);
    item items[5] = {{{}, 0}, {{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
    cutils_dlist_push_back(&list, &items[1].node);
    cutils_dlist_push_front(&list, &items[0].node);
    cutils_dlist_push_back(&list, &items[2].node);
    cutils_dlist_push_back(&list, &items[3].node);
    cutils_dlist_push_back(&list, &items[4].node);
    EXPECT_EQ(forward(list), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(backward(list), forward(list));

    // The neighbour is returned because the removed node's own links are cleared, so a loop could
    // not continue from it.
    EXPECT_EQ(cutils_dlist_remove_and_next(&list, &items[2].node), &items[3].node);
    EXPECT_EQ(items[2].node.next, nullptr);
    EXPECT_EQ(items[2].node.prev, nullptr);
    // Node 0 is the first and has no predecessor, hence null.
    EXPECT_EQ(cutils_dlist_remove_and_prev(&list, &items[0].node), nullptr);
    EXPECT_EQ(cutils_dlist_remove_and_next(&list, &items[4].node), nullptr);
    EXPECT_EQ(forward(list), (std::vector<int>{1, 3}));
    EXPECT_EQ(backward(list), forward(list));

    cutils_dlist_remove(&list, &items[1].node);
    cutils_dlist_remove(&list, &items[3].node);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    // Pushing a removed node onto the emptied list must set both ends to it.
    cutils_dlist_push_front(&list, &items[4].node);
    EXPECT_EQ(list.first, &items[4].node);
    EXPECT_EQ(list.last, &items[4].node);
}
} // namespace
