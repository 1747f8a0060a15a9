// Red-black trees: top-down (single pass) insertion, deletion without rebalancing.
//
// Deletion leaves colours alone, so a delete-heavy tree may lose its balance and
// grow long chains. Nothing here recurses: traversal and freeing keep their own
// stack on the heap, so the depth of the tree is bounded by memory, not by the
// machine stack.
#include <cstdlib>

#include "rb.h"
#include "rb_internal.h"
#include "stock.h"

namespace {

// Growable stack of nodes: a fixed buffer that covers any balanced tree, then the heap.
class NodeStack {
  public:
    NodeStack() = default;
    NodeStack(const NodeStack &) = delete;
    NodeStack &operator=(const NodeStack &) = delete;
    ~NodeStack()
    {
        if (data_ != inline_)
            std::free(data_);
    }

    void push(Rb_node *n)
    {
        if (size_ == cap_)
            grow();
        data_[size_++] = n;
    }
    Rb_node *pop() { return data_[--size_]; }
    Rb_node *top() const { return data_[size_ - 1]; }
    Rb_node *at_top(size_t k) const { return size_ > k ? data_[size_ - 1 - k] : nullptr; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void truncate(size_t n) { size_ = n; }

  private:
    void grow()
    {
        Rb_node **stack = nullptr;
        size_t n = cap_ * 2;
        if (data_ == inline_) {
            allot(Rb_node **, stack, n);
            for (size_t i = 0; i < size_; i++)
                stack[i] = inline_[i];
        } else {
            stack = data_;
            reallot(Rb_node **, stack, n);
        }
        data_ = stack;
        cap_ = n;
    }

    static constexpr size_t kInline = 96;
    Rb_node *inline_[kInline];
    Rb_node **data_ = inline_;
    size_t size_ = 0;
    size_t cap_ = kInline;
};

// extra: bytes kept after the node in the same block (an Arr's copy of the key).
Rb_node *new_node(Rb_tree *tree, void *key, void *value, short red, size_t extra = 0)
{
    auto *node = static_cast<Rb_node *>(vorn_malloc(sizeof(Rb_node) + extra, "node", __LINE__, __FILE__));
    node->red = red;
    node->left = tree->z;
    node->right = tree->z;
    node->key = key;
    node->value = value;
    return node;
}

// Puts child in the place of old below parent (or at the root when parent is null).
inline void relink(Rb_tree *tree, Rb_node *parent, Rb_node *old, Rb_node *child)
{
    if (parent == nullptr)
        tree->head = child;
    else if (parent->left == old)
        parent->left = child;
    else
        parent->right = child;
}

// Rotates c, a child of y, above y; y's parent is yp (null at the root).
inline void rotate_up(Rb_tree *tree, Rb_node *yp, Rb_node *y, Rb_node *c)
{
    if (y->left == c) {
        y->left = c->right;
        c->right = y;
    } else {
        y->right = c->left;
        c->left = y;
    }
    relink(tree, yp, y, c);
}

// Split at the top of path (x, with parent p, grandparent g and great-grandparent gg below it
// on the stack): colour flip, then one or two rotations when the parent is red. The path is
// brought back to the real ancestors of x's position afterwards.
void split(Rb_tree *tree, NodeStack &path)
{
    Rb_node *x = path.at_top(0);
    Rb_node *p = path.at_top(1);
    Rb_node *g = path.at_top(2);
    Rb_node *gg = path.at_top(3);

    x->red = 1;
    x->left->red = 0;
    x->right->red = 0;
    // The root is black, so a red parent always has a parent of its own; the test on g only
    // guards trees whose colours were left inconsistent by deletions.
    if (p == nullptr || !p->red || g == nullptr)
        return;
    g->red = 1;
    size_t n = path.size();
    Rb_node *y = p;
    bool x_left = p->left == x;
    bool p_left = g->left == p;
    if (x_left != p_left) {
        rotate_up(tree, g, p, x);
        y = x;
    }
    rotate_up(tree, gg, g, y);
    y->red = 0;
    // g (and p after a double rotation) are no longer ancestors of the insertion point.
    path.truncate(n - 3);
    path.push(y);
    if (y != x)
        path.push(x);
}

// The byte-wise order of two texts, as strcmp, without a call: map keys are short.
inline int text_order(const void *a, const void *b)
{
    const auto *p = static_cast<const unsigned char *>(a);
    const auto *q = static_cast<const unsigned char *>(b);
    while (*p == *q && *p != 0) {
        ++p;
        ++q;
    }
    return static_cast<int>(*p) - static_cast<int>(*q);
}

template <class Cmp>
Rb_node *insert_node(Rb_tree *tree, void *key, void *value, Rb_node **equal, size_t extra, Cmp cmp)
{
    Rb_node *z = tree->z;
    *equal = nullptr;
    if (tree->head == z) {
        tree->head = new_node(tree, key, value, 0, extra);
        return tree->head;
    }
    Rb_node *x = tree->head;
    if (x->left->red == 1 && x->right->red == 1) {
        x->left->red = 0;
        x->right->red = 0;
    }
    const bool unique = tree->unique != 0;
    NodeStack path;
    path.push(x);
    int c;
    for (;;) {
        c = cmp(key, x->key);
        if (c == 0 && unique) {
            *equal = x;
            return nullptr;
        }
        Rb_node *next = c < 0 ? x->left : x->right;
        if (next == z)
            break;
        path.push(next);
        if (next->left->red == 1 && next->right->red == 1)
            split(tree, path);
        x = path.top();
    }
    Rb_node *node = new_node(tree, key, value, 1, extra);
    if (c < 0)
        x->left = node;
    else
        x->right = node;
    path.push(node);
    split(tree, path);
    tree->head->red = 0;
    return node;
}

template <class Cmp> void *search(Rb_tree *tree, const void *key, Cmp cmp)
{
    Rb_node *z = tree->z;
    // The sentinel holds the key, so the descent always ends at an equal key.
    z->key = const_cast<void *>(key);
    Rb_node *x = tree->head;
    int c;
    while ((c = cmp(key, x->key)) != 0)
        x = c < 0 ? x->left : x->right;
    z->key = nullptr;
    return x == z ? nullptr : x->value;
}

} // namespace

Rb_node *rb_insert_node(Rb_tree *tree, void *key, void *value, Rb_node **equal)
{
    return insert_node(tree, key, value, equal, 0, tree->cmp);
}

Rb_node *rb_insert_text(Rb_tree *tree, const char *key, void *value, Rb_node **equal, size_t extra)
{
    return insert_node(tree, const_cast<char *>(key), value, equal, extra, text_order);
}

void *rb_search_text(Rb_tree *tree, const char *key) { return search(tree, key, text_order); }

int rb_count(Rb_tree *tree)
{
    Rb_node *z = tree->z;
    NodeStack stack;
    int n = 0;
    Rb_node *x = tree->head;
    if (x != z)
        stack.push(x);
    while (!stack.empty()) {
        x = stack.pop();
        n++;
        if (x->left != z)
            stack.push(x->left);
        if (x->right != z)
            stack.push(x->right);
    }
    return n;
}

extern "C" {

Rb_tree *rb_init(Rbcmp cmp, int unique)
{
    Rb_tree *tree;
    allot(Rb_tree *, tree, 1);
    Rb_node *z;
    allot(Rb_node *, z, 1);
    z->red = 0;
    z->left = z;
    z->right = z;
    z->key = nullptr;
    z->value = nullptr;
    tree->flag = 0;
    tree->unique = unique;
    tree->cmp = cmp;
    tree->head = z;
    tree->z = z;
    tree->old.red = -1;
    tree->old.left = nullptr;
    tree->old.right = nullptr;
    tree->old.key = nullptr;
    tree->old.value = nullptr;
    return tree;
}

Rb_node *rb_insert(Rb_tree *tree, void *key, void *value)
{
    Rb_node *equal = nullptr;
    Rb_node *node = rb_insert_node(tree, key, value, &equal);
    if (node != nullptr)
        return node;
    if (tree->unique < 0)
        return equal;
    tree->old.key = equal->key;
    tree->old.value = equal->value;
    tree->old.red = -1;
    equal->key = key;
    equal->value = value;
    return &tree->old;
}

void *rb_search(Rb_tree *tree, const void *key) { return search(tree, key, tree->cmp); }

Rb_node *rb_delete(Rb_tree *tree, const void *key)
{
    Rb_node *z = tree->z;
    const Rbcmp cmp = tree->cmp;
    z->key = const_cast<void *>(key);
    Rb_node *parent = nullptr;
    Rb_node *t = tree->head;
    int c;
    while ((c = cmp(key, t->key)) != 0) {
        parent = t;
        t = c < 0 ? t->left : t->right;
    }
    z->key = nullptr;
    if (t == z)
        return nullptr;

    // The leftmost node of t's right subtree, unlinked, taking both of t's subtrees.
    auto successor = [&]() {
        Rb_node *sp = t->right;
        Rb_node *s = sp->left;
        while (s->left != z) {
            sp = s;
            s = s->left;
        }
        sp->left = s->right;
        s->left = t->left;
        s->right = t->right;
        return s;
    };

    Rb_node *x;
    if (parent != nullptr) {
        if (t->right == z) {
            x = t->left;
        } else if (t->right->left == z) {
            x = t->right;
            x->left = t->left;
        } else {
            x = successor();
        }
        // t is found as the first equal key on the path, so the side it hangs on is the side
        // its key compares to; the link itself says so without another comparison.
        if (parent->left == t)
            parent->left = x;
        else
            parent->right = x;
    } else {
        if (t->right == z) {
            x = t->left;
        } else if (t->left == z) {
            x = t->right;
        } else if (t->right->left == z) {
            x = t->right;
            x->left = t->left;
        } else if (t->left->right == z) {
            x = t->left;
            x->right = t->right;
        } else {
            x = successor();
        }
        tree->head = x;
        x->red = 0;
    }
    tree->old.key = t->key;
    tree->old.value = t->value;
    tree->old.red = -1;
    std::free(t);
    return &tree->old;
}

void rb_traverse(Rb_tree *tree, void (*fn)(void *key, void *value, void *priv), void *priv)
{
    Rb_node *z = tree->z;
    NodeStack stack;
    Rb_node *x = tree->head;
    for (;;) {
        while (x != z) {
            stack.push(x);
            x = x->left;
        }
        if (stack.empty())
            break;
        x = stack.pop();
        fn(x->key, x->value, priv);
        x = x->right;
    }
}

void rb_free(Rb_tree *tree, void (*fn)(void *key, void *value, void *priv), void *priv)
{
    if (tree == nullptr)
        return;
    Rb_node *z = tree->z;
    NodeStack stack;
    if (tree->head != z)
        stack.push(tree->head);
    // Children first, left before right: each node is unlinked from the child being
    // descended into, so a node is freed once both of its links point to the sentinel.
    while (!stack.empty()) {
        Rb_node *x = stack.top();
        if (x->left != z) {
            Rb_node *c = x->left;
            x->left = z;
            stack.push(c);
        } else if (x->right != z) {
            Rb_node *c = x->right;
            x->right = z;
            stack.push(c);
        } else {
            stack.pop();
            if (fn != nullptr)
                fn(x->key, x->value, priv);
            std::free(x);
        }
    }
    std::free(z);
    std::free(tree);
}

} // extern "C"
