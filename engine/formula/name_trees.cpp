/*
 * Keeps named entries in an unbalanced binary tree ordered by `CollateCompare`. Insert and find
 * walk the same path from the root, so names that compare equal share one entry and the first one
 * inserted stays. The search by kind cannot use that order and visits node after node. Each node
 * owns its subtrees, so clearing the root frees the whole tree.
 */
#include "engine/formula/name_trees.h"

#include <vector>

#include "engine/storage/uppercas.h"

namespace vortelle {

SymTreeNode::~SymTreeNode() {
    // A tree filled in sorted order degenerates into a list: unlink the subtrees into a
    // work list so that destroying them does not recurse once per node.
    std::vector<std::unique_ptr<SymTreeNode>> pending;
    if (left) pending.push_back(std::move(left));
    if (right) pending.push_back(std::move(right));
    // A node popped here hands its children to the list before it is destroyed, so its own
    // destructor finds both links empty and returns at once.
    while (!pending.empty()) {
        std::unique_ptr<SymTreeNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->left) pending.push_back(std::move(node->left));
        if (node->right) pending.push_back(std::move(node->right));
    }
}

uint16_t SymTreeInsert(SymTree& root, std::string_view name, std::string_view value, uint8_t kind,
                       uint16_t number) {
    // link addresses the owning pointer, not the node, so an empty root and an empty child slot
    // are filled by the same assignment.
    SymTree* link = &root;
    while (*link) {
        const int16_t c = CollateCompare(name, (*link)->name);
        if (c == 0) return 1;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    auto node = std::make_unique<SymTreeNode>();
    node->name.assign(name);
    node->value.assign(value);
    node->kind = kind;
    node->number = number;
    *link = std::move(node);
    return 0;
}

bool SymTreeFind(const SymTree& root, std::string_view name, std::string& value, uint16_t& number,
                 uint8_t& kind) {
    const SymTreeNode* node = root.get();
    while (node != nullptr) {
        const int16_t c = CollateCompare(name, node->name);
        if (c == 0) {
            value = node->value;
            number = node->number;
            kind = node->kind;
            return true;
        }
        node = c < 0 ? node->left.get() : node->right.get();
    }
    return false;
}

bool SymTreeFindByKind(const SymTree& root, uint8_t kind, std::string& name) {
    std::vector<const SymTreeNode*> pending;
    if (root) pending.push_back(root.get());
    while (!pending.empty()) {
        const SymTreeNode* node = pending.back();
        pending.pop_back();
        if (node->kind == kind) {
            name = node->name;
            return true;
        }
        // The right child is pushed first so that the left one is popped first, which gives the
        // pre-order.
        if (node->right) pending.push_back(node->right.get());
        if (node->left) pending.push_back(node->left.get());
    }
    return false;
}

void SymTreeFree(SymTree& root) {
    root.reset();
}

}  // namespace vortelle
