#pragma once

#include <QString>

#include <vector>

namespace korvane::site {

// The generator's tree of page folders, in the shape a tree view shows it:
// the root ("Your web site"), one node per page folder keyed by its path
// (ending with '/'), and placeholder children that stand for folders not
// listed yet. Nodes are kept in insertion order; a window can show them as
// they come.
class SiteTree {
public:
    static constexpr int kNone = -1;

    struct Node {
        QString key;          // "" for a placeholder
        QString text;         // "" for a placeholder
        int parent = kNone;
        std::vector<int> children;
        bool placeholder = false;
        bool expanded = false;
    };

    void clear();
    int addRoot(const QString& key, const QString& text);
    int addChild(int parent, const QString& key, const QString& text);
    int addPlaceholder(int parent);
    // True when the node still waits to be filled: its first child is a
    // placeholder. The placeholder is removed by takePlaceholder().
    bool needsFilling(int node) const;
    void takePlaceholder(int node);

    // The node whose key equals `key` without regard to case (an exact
    // spelling preferred, else the first in insertion order); kNone when
    // there is none.
    int findByKey(const QString& key) const;

    bool select(int node);
    void clearSelection() { m_selected = kNone; }
    int selected() const { return m_selected; }
    // The selected node's text, "" when nothing is selected.
    QString selectedText() const;

    int size() const { return int(m_nodes.size()); }
    // Page folders only, placeholders not counted.
    int folderCount() const;
    const Node& node(int index) const { return m_nodes[size_t(index)]; }
    Node& node(int index) { return m_nodes[size_t(index)]; }
    int root() const { return m_nodes.empty() ? kNone : 0; }

private:
    std::vector<Node> m_nodes;
    int m_selected = kNone;
};

} // namespace korvane::site
