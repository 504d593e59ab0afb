// Walks over trees without recursion. Program text can nest expressions arbitrarily deep (the
// simplifier bridge writes an n-operand sum as an (n-1)-deep chain), so every walk over a tree
// of the front end keeps its own stack instead of using the call stack: destruction, copying,
// folding into a new tree and writing text.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "stop.hpp"

namespace talvoro::egraph::detail {

// Destroys the subtrees held in `children` without recursion: nodes are moved onto a heap
// stack and emptied of their own children before they die, so every destructor that runs sees
// at most one level below it.
template <class Node, std::vector<Node> Node::*Member>
void dismantle_children(std::vector<Node>& children) {
  bool deep = false;
  for (const Node& c : children)
    if (!(c.*Member).empty()) {
      deep = true;
      break;
    }
  if (!deep) return;
  std::vector<Node> pending;
  pending.reserve(children.size());
  for (Node& c : children) pending.push_back(std::move(c));
  children.clear();
  while (!pending.empty()) {
    Node n = std::move(pending.back());
    pending.pop_back();
    for (Node& c : n.*Member) pending.push_back(std::move(c));
    (n.*Member).clear();
  }
}

// Post-order fold of a tree, without recursion. `children(node)` gives the node's children as a
// span; `pre(node)` runs when a node is first reached (before its children), `post(node, kids)`
// when all its children are done, with their results in order (post may move from them).
template <class R, class Node, class Children, class Pre, class Post>
R fold_tree(const Node& root, Children&& children, Pre&& pre, Post&& post) {
  struct Frame {
    const Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  std::vector<R> results;
  pre(root);
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    std::span<const Node> kids = children(*f.node);
    if (f.next < kids.size()) {
      const Node* c = &kids[f.next++];
      checkpoint();
      pre(*c);
      stack.push_back({c, 0});
      continue;
    }
    std::size_t k = kids.size();
    R r = post(*f.node, std::span<R>(results.data() + (results.size() - k), k));
    results.resize(results.size() - k);
    results.push_back(std::move(r));
    stack.pop_back();
  }
  return std::move(results.back());
}

// The same with failures: pre returns std::expected<void, E> and post std::expected<R, E>;
// the first failure ends the walk and is the result.
template <class R, class E, class Node, class Children, class Pre, class Post>
std::expected<R, E> try_fold_tree(const Node& root, Children&& children, Pre&& pre, Post&& post) {
  struct Frame {
    const Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  std::vector<R> results;
  if (auto p = pre(root); !p) return std::unexpected(std::move(p.error()));
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    std::span<const Node> kids = children(*f.node);
    if (f.next < kids.size()) {
      const Node* c = &kids[f.next++];
      checkpoint();
      if (auto p = pre(*c); !p) return std::unexpected(std::move(p.error()));
      stack.push_back({c, 0});
      continue;
    }
    std::size_t k = kids.size();
    std::expected<R, E> r = post(*f.node, std::span<R>(results.data() + (results.size() - k), k));
    if (!r) return std::unexpected(std::move(r.error()));
    results.resize(results.size() - k);
    results.push_back(std::move(*r));
    stack.pop_back();
  }
  return std::move(results.back());
}

}  // namespace talvoro::egraph::detail
