// A persistent (structurally shared) sorted map: an AVL tree with path copying, ordered by key.
// It holds the contents of multiset values, which are read out of their store by sharing and
// changed by copying one path. Nodes are immutable once built and may be read from several
// threads (they are shared through atomic counts).
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace talvoro::egraph {

// Copying a map copies one pointer. A change builds new nodes along one path and replaces root_,
// so other copies keep their contents. Less must be a strict weak ordering; keys that neither
// precede the other count as the same key.
template <class K, class V, class Less = std::less<K>>
class PersistentSortedMap {
 public:
  std::size_t size() const { return size_of(root_.get()); }
  bool empty() const { return root_ == nullptr; }

  // The result points into a node, so it lasts only while some map still holds that node; a later
  // change to this map may free it.
  const V* find(const K& key) const {
    const Node* n = root_.get();
    while (n != nullptr) {
      if (Less{}(key, n->key))
        n = n->left.get();
      else if (Less{}(n->key, key))
        n = n->right.get();
      else
        return &n->value;
    }
    return nullptr;
  }

  void insert_or_assign(const K& key, V value) { root_ = insert(root_, key, std::move(value)); }
  // Erasing an absent key leaves the contents as they were but still copies the path walked.
  void erase(const K& key) { root_ = erase_from(root_, key); }

  // The smallest entry (the map must not be empty).
  std::pair<const K&, const V&> front() const {
    const Node* n = root_.get();
    while (n->left) n = n->left.get();
    return {n->key, n->value};
  }

  // Calls f(key, value) for every entry in ascending key order (no recursion).
  template <class F>
  void for_each(F&& f) const {
    // The stack holds nodes whose left subtree is under way. With 2 above 1 and 3, it takes 2 and
    // 1, calls f for 1, then 2, then moves on to 3. The pointers are raw, so f must not change
    // this map.
    std::vector<const Node*> stack;
    const Node* n = root_.get();
    while (n != nullptr || !stack.empty()) {
      while (n != nullptr) {
        stack.push_back(n);
        n = n->left.get();
      }
      n = stack.back();
      stack.pop_back();
      f(n->key, n->value);
      n = n->right.get();
    }
  }

  friend bool operator==(const PersistentSortedMap& a, const PersistentSortedMap& b) {
    if (a.root_ == b.root_) return true;
    if (a.size() != b.size()) return false;
    // Equal contents can sit in differently shaped trees, depending on the order of changes, so
    // the entries are compared as sorted lists.
    std::vector<std::pair<K, V>> x, y;
    a.for_each([&](const K& k, const V& v) { x.emplace_back(k, v); });
    b.for_each([&](const K& k, const V& v) { y.emplace_back(k, v); });
    return x == y;
  }

 private:
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;
  // The heights of left and right differ by at most one, and size counts the entries of the whole
  // subtree, which makes the map's size a single read.
  struct Node {
    K key;
    V value;
    NodePtr left, right;
    int height;
    std::size_t size;
  };

  static int height_of(const Node* n) { return n ? n->height : 0; }
  static std::size_t size_of(const Node* n) { return n ? n->size : 0; }

  static NodePtr make(K key, V value, NodePtr l, NodePtr r) {
    int h = 1 + std::max(height_of(l.get()), height_of(r.get()));
    std::size_t s = 1 + size_of(l.get()) + size_of(r.get());
    return std::make_shared<const Node>(Node{std::move(key), std::move(value), std::move(l), std::move(r), h, s});
  }

  // Joins two subtrees whose heights differ by at most two, as happens after one insertion or
  // removal below.
  static NodePtr balance(K key, V value, NodePtr l, NodePtr r) {
    int hl = height_of(l.get()), hr = height_of(r.get());
    if (hl > hr + 1) {
      // Equal heights, possible after an erase, must take the single rotation: a double one could
      // leave l's old left subtree two levels taller than its new sibling.
      if (height_of(l->left.get()) >= height_of(l->right.get()))
        return make(l->key, l->value, l->left, make(std::move(key), std::move(value), l->right, std::move(r)));
      // The double rotation: 3 with left child 1, whose right child is 2, becomes 2 above 1 and 3.
      const Node* lr = l->right.get();
      return make(lr->key, lr->value, make(l->key, l->value, l->left, lr->left),
                  make(std::move(key), std::move(value), lr->right, std::move(r)));
    }
    if (hr > hl + 1) {
      if (height_of(r->right.get()) >= height_of(r->left.get()))
        return make(r->key, r->value, make(std::move(key), std::move(value), std::move(l), r->left), r->right);
      const Node* rl = r->left.get();
      return make(rl->key, rl->value, make(std::move(key), std::move(value), std::move(l), rl->left),
                  make(r->key, r->value, rl->right, r->right));
    }
    return make(std::move(key), std::move(value), std::move(l), std::move(r));
  }

  static NodePtr insert(const NodePtr& n, const K& key, V value) {
    if (!n) return make(key, std::move(value), nullptr, nullptr);
    if (Less{}(key, n->key)) return balance(n->key, n->value, insert(n->left, key, std::move(value)), n->right);
    if (Less{}(n->key, key)) return balance(n->key, n->value, n->left, insert(n->right, key, std::move(value)));
    // The stored key is kept and only the value replaced; the shape is unchanged, so no balancing
    // is needed.
    return make(n->key, std::move(value), n->left, n->right);
  }

  // Needs a non-null n. The node reported through min belongs to the old tree, so the caller must
  // keep that tree alive while reading it.
  static NodePtr erase_min(const NodePtr& n, const Node*& min) {
    if (!n->left) {
      min = n.get();
      return n->right;
    }
    return balance(n->key, n->value, erase_min(n->left, min), n->right);
  }

  static NodePtr erase_from(const NodePtr& n, const K& key) {
    if (!n) return n;
    if (Less{}(key, n->key)) return balance(n->key, n->value, erase_from(n->left, key), n->right);
    if (Less{}(n->key, key)) return balance(n->key, n->value, n->left, erase_from(n->right, key));
    // With one child missing, the other subtree already satisfies the balance rule and moves up
    // whole.
    if (!n->left) return n->right;
    if (!n->right) return n->left;
    const Node* min = nullptr;
    NodePtr right = erase_min(n->right, min);
    // The successor takes the erased entry's place, which keeps the key order; the right side may
    // have lost a level, hence balance.
    return balance(min->key, min->value, n->left, std::move(right));
  }

  NodePtr root_;
};

}  // namespace talvoro::egraph
