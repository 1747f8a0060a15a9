/* Red-black trees: top-down insertion, deletion without rebalancing. */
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

Rb_tree *rb_init(Rbcmp cmp, int unique);
Rb_node *rb_insert(Rb_tree *tree, void *key, void *value);
void *rb_search(Rb_tree *tree, const void *key);
Rb_node *rb_delete(Rb_tree *tree, const void *key);
void rb_traverse(Rb_tree *tree, void (*fn)(void *key, void *value, void *priv), void *priv);
/* Frees the nodes (children first), the sentinel and the tree; fn, when given, sees each node. */
void rb_free(Rb_tree *tree, void (*fn)(void *key, void *value, void *priv), void *priv);

#ifdef __cplusplus
}
#endif

#endif
