/* Red-black trees: top-down insertion, deletion without rebalancing (a tree that takes many
 * deletions may lose its balance).
 *
 * Nothing here fails or logs but by ending the process when memory runs out (stock.h). The tree
 * owns its nodes, never the keys and values they point to. */
#ifndef VORN_RB_H
#define VORN_RB_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*Rbcmp)(const void *a, const void *b);

typedef struct Rb_node {
    short red;              /* 1 red, 0 black, -1 the tree's replacement record */
    struct Rb_node *left;
    struct Rb_node *right;
    void *key;
    void *value;
} Rb_node;

typedef struct Rb_tree {
    int flag;     /* free for the container built on the tree */
    int unique;   /* 1 replace, -1 keep the existing entry, 0 keep all */
    Rbcmp cmp;
    Rb_node *head; /* the root, or z when empty */
    Rb_node *z;    /* the sentinel */
    Rb_node old;   /* receives the pair displaced by a replacement or deletion */
} Rb_tree;

/* A new empty tree ordered by cmp(key, node key); unique as in Rb_tree. */
Rb_tree *rb_init(Rbcmp cmp, int unique);
/* Inserts the pair: the new node; for a key already there with unique -1, the existing node
 * (nothing changes); with unique 1, tree->old holding the displaced pair (the node now holds
 * the new one). */
Rb_node *rb_insert(Rb_tree *tree, void *key, void *value);
/* The value of the first node found with an equal key, or null. */
void *rb_search(Rb_tree *tree, const void *key);
/* Removes a node with an equal key: tree->old holding its pair (the node is freed), or null
 * when there is none. */
Rb_node *rb_delete(Rb_tree *tree, const void *key);
/* fn(key, value, priv) for each node in key order (equal keys in insertion order). */
void rb_traverse(Rb_tree *tree, void (*fn)(void *key, void *value, void *priv), void *priv);
/* Frees the nodes (children first), the sentinel and the tree (null is allowed); fn, when
 * given, sees each node's pair first. */
void rb_free(Rb_tree *tree, void (*fn)(void *key, void *value, void *priv), void *priv);

#ifdef __cplusplus
}
#endif

#endif
