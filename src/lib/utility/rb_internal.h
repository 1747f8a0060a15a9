// Tree operations shared by the containers built on the red-black tree.
#ifndef VORN_RB_INTERNAL_H
#define VORN_RB_INTERNAL_H

#include <cstddef>

#include "rb.h"

// Inserts as rb_insert does, except that an equal key under a non-zero unique leaves the
// tree unchanged: the result is then null and *equal names the node holding that key.
Rb_node *rb_insert_node(Rb_tree *tree, void *key, void *value, Rb_node **equal);

// rb_insert_node and rb_search of a tree ordered by the bytes of its text keys (strcmp's
// order), the comparison made in line. A new node has extra bytes after it, which the caller
// may fill (the node's key may point there).
Rb_node *rb_insert_text(Rb_tree *tree, const char *key, void *value, Rb_node **equal, size_t extra);
void *rb_search_text(Rb_tree *tree, const char *key);

// Number of nodes.
int rb_count(Rb_tree *tree);

#endif
