#pragma once
// A name tree: a binary tree of named entries ordered by the collating compare, so that
// names are found regardless of case and accents.  Each node carries a value text, a number
// and a kind byte.  The registered commands of the host live in one (see
// registered_commands.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vortelle {

struct SymTreeNode {
    std::string name;
    std::string value;
    uint16_t number = 0;
    uint8_t kind = 0;
    std::unique_ptr<SymTreeNode> left;
    std::unique_ptr<SymTreeNode> right;

    ~SymTreeNode();  // frees the subtrees without deep recursion
};

using SymTree = std::unique_ptr<SymTreeNode>;

// 1 when the name exists (nothing changes), else inserts a leaf and returns 0.
uint16_t SymTreeInsert(SymTree& root, std::string_view name, std::string_view value, uint8_t kind,
                       uint16_t number);
bool SymTreeFind(const SymTree& root, std::string_view name, std::string& value, uint16_t& number,
                 uint8_t& kind);
// The first node in pre-order (node, left subtree, right subtree) whose kind equals kind.
bool SymTreeFindByKind(const SymTree& root, uint8_t kind, std::string& name);
void SymTreeFree(SymTree& root);

}  // namespace vortelle
