#include "site/site_tree.h"

#include <algorithm>

namespace korvane::site {

void SiteTree::clear()
{
    m_nodes.clear();
    m_selected = kNone;
}

int SiteTree::addRoot(const QString& key, const QString& text)
{
    clear();
    Node root;
    root.key = key;
    root.text = text;
    m_nodes.push_back(std::move(root));
    return 0;
}

int SiteTree::addChild(int parent, const QString& key, const QString& text)
{
    Node child;
    child.key = key;
    child.text = text;
    child.parent = parent;
    m_nodes.push_back(std::move(child));
    const int index = size() - 1;
    m_nodes[size_t(parent)].children.push_back(index);
    return index;
}

int SiteTree::addPlaceholder(int parent)
{
    Node child;
    child.placeholder = true;
    child.parent = parent;
    m_nodes.push_back(std::move(child));
    const int index = size() - 1;
    m_nodes[size_t(parent)].children.push_back(index);
    return index;
}

bool SiteTree::needsFilling(int index) const
{
    if (index < 0 || index >= size())
        return false;
    const Node& n = node(index);
    return !n.children.empty() && node(n.children.front()).placeholder;
}

void SiteTree::takePlaceholder(int index)
{
    if (!needsFilling(index))
        return;
    // The placeholder stays in the node table (indices must not move) but
    // leaves its parent; it no longer belongs to the tree.
    Node& n = node(index);
    const int placeholder = n.children.front();
    n.children.erase(n.children.begin());
    node(placeholder).parent = kNone;
}

int SiteTree::findByKey(const QString& key) const
{
    // Two folders whose names differ only in case can sit side by side on
    // this file system; the one spelled exactly as asked wins.
    int caseInsensitive = kNone;
    for (int i = 0; i < size(); ++i) {
        const Node& n = m_nodes[size_t(i)];
        if (n.placeholder || (n.parent == kNone && i != 0))
            continue;
        if (n.key == key)
            return i;
        if (caseInsensitive == kNone && n.key.compare(key, Qt::CaseInsensitive) == 0)
            caseInsensitive = i;
    }
    return caseInsensitive;
}

bool SiteTree::select(int index)
{
    if (index < 0 || index >= size() || node(index).placeholder)
        return false;
    m_selected = index;
    return true;
}

QString SiteTree::selectedText() const
{
    return m_selected == kNone ? QString() : node(m_selected).text;
}

int SiteTree::folderCount() const
{
    return int(std::count_if(m_nodes.begin(), m_nodes.end(),
                             [](const Node& n) { return !n.placeholder; }));
}

} // namespace korvane::site
