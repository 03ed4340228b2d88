/*
 * Walks a syntax tree in place, depth first and in element order. A node goes through visit to
 * visit_type or visit_node, whose defaults call visit_children, which comes back to visit for
 * nested nodes. An override that does not call visit_children therefore cuts off everything below
 * its node.
 */
#include "syntax/visit.h"

namespace vantel {

namespace {

bool visits_as_identifier(const Element& e) {
  if (!e.is_token() || !e.token.is_ident()) return false;
  return e.role == Role::Ident || e.role == Role::Member || e.role == Role::Method;
}
}  // namespace

void VisitMut::visit_type(Node& node) { visit_children(node); }
void VisitMut::visit_ident(TokenTree&) {}
void VisitMut::visit_node(Node& node) { visit_children(node); }

void VisitMut::visit(Node& node) {
  if (node.category() == NodeCategory::Type)
    visit_type(node);
  else
    visit_node(node);
}

void VisitMut::visit_children(Node& node) {
  // Deeper subtrees are skipped silently, with no error to the caller.
  if (depth_ >= kMaxVisitDepth) return;
  ++depth_;
  visit_elements(node.elems);
  --depth_;
}

void VisitMut::visit_elements(Elements& elems) {
  for (Element& e : elems) {
    switch (e.kind) {
      case Element::Kind::Node: visit(*e.node); break;
      case Element::Kind::Group: visit_elements(e.inner); break;
      case Element::Kind::Token:
        if (visits_as_identifier(e)) visit_ident(e.token);
        break;
    }
  }
}

}  // namespace vantel
