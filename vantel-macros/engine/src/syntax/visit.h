// VisitMut: a mutable walk over a syntax tree. The default traversal reaches
// every nested node and every identifier token (path segments, bindings,
// method and field names, lifetime and label names). Keywords, literals and
// token trees kept unparsed (macro bodies, attribute contents) are not visited.
#pragma once

#include "node.h"

namespace vantel {

// How deep VisitMut walks. Trees come from a depth-guarded parse; this bound
// only protects against hand-built trees that nest absurdly deep. Walks that
// must reach what a visitor reaches keep it too.
constexpr int kMaxVisitDepth = 10000;

class VisitMut {
 public:
  virtual ~VisitMut() = default;

  // A type node; an override may replace `node` in place. The default walks its children.
  virtual void visit_type(Node& node);
  // An identifier token; an override may replace it in place.
  virtual void visit_ident(TokenTree& ident);
  // Any other node. The default walks its children.
  virtual void visit_node(Node& node);

  // The default traversal of a node's elements: child nodes go to visit_type
  // (types) or visit_node (everything else), identifier tokens to visit_ident.
  void visit_children(Node& node);
  // Dispatches `node` by its category.
  void visit(Node& node);

 private:
  void visit_elements(Elements& elems);
  int depth_ = 0;
};

}  // namespace vantel
