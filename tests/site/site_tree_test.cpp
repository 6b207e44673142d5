/*
 * Tests the site tree: a placeholder child marks a folder still to be filled, keys are folder
 * paths found without regard to case unless an exact spelling matches, and only real nodes can be
 * selected. The second test builds a generator on a temporary site and checks that the tree is
 * filled depth first, in case-insensitive name order, and that expanding already filled nodes adds
 * nothing.
 */
#include "site/site_generator.h"
#include "site/site_tree.h"

#include "site_test_util.h"

#include <gtest/gtest.h>

using namespace korvane::site;
using korvane::site::test::TempSite;

namespace {

TEST(SiteTree, PlaceholdersKeysAndSelection)
{
    SiteTree tree;
    const int root = tree.addRoot("/h/YourWebSite/", "Your web site");
    tree.addPlaceholder(root);
    EXPECT_TRUE(tree.needsFilling(root));
    tree.takePlaceholder(root);
    EXPECT_FALSE(tree.needsFilling(root));
    EXPECT_TRUE(tree.node(root).children.empty());

    const int menu1 = tree.addChild(root, "/h/YourWebSite/Menu 1/", "Menu 1");
    // This key differs from menu1's only in case, so findByKey must prefer the exact spelling.
    const int lower = tree.addChild(root, "/h/YourWebSite/menu 1/", "menu 1");
    tree.addPlaceholder(menu1);
    // The nodes are the root, two children and one placeholder, so a count of three shows that
    // placeholders are not counted as folders.
    EXPECT_EQ(tree.folderCount(), 3);
    EXPECT_EQ(tree.findByKey("/H/YOURWEBSITE/MENU 1/"), menu1) << "without regard to case, first in order";
    EXPECT_EQ(tree.findByKey("/h/YourWebSite/menu 1/"), lower) << "an exact spelling wins";
    EXPECT_EQ(tree.findByKey("/h/YourWebSite/Menu 2/"), SiteTree::kNone);
    EXPECT_EQ(tree.findByKey(""), SiteTree::kNone) << "placeholders have no key to find";

    EXPECT_EQ(tree.selectedText(), "");
    EXPECT_TRUE(tree.select(menu1));
    EXPECT_EQ(tree.selectedText(), "Menu 1");
    EXPECT_FALSE(tree.select(tree.node(menu1).children.front())) << "a placeholder cannot be selected";
    EXPECT_FALSE(tree.select(99));

    tree.clear();
    EXPECT_EQ(tree.size(), 0);
    EXPECT_EQ(tree.selected(), SiteTree::kNone);
}

TEST(SiteTree, FilledDepthFirstAndOnlyOnce)
{
    TempSite site;
    site.file("B/B1/x.txt");
    site.file("a/a.jpg");
    site.folder("B/B0");
    SiteGenerator gen(site.root());
    gen.build_site();
    const SiteTree& tree = gen.tree();
    QStringList order;
    for (int i = 0; i < tree.size(); ++i)
        if (!tree.node(i).placeholder && tree.node(i).parent != SiteTree::kNone)
            order << tree.node(i).text;
    EXPECT_EQ(order, (QStringList{"a", "B", "B0", "B1"})) << "names sorted without regard to case, children after their parent";
    // The lower-case "b/" still finds folder B through the case-insensitive lookup.
    const int b = tree.findByKey(site.path("b/"));
    ASSERT_NE(b, SiteTree::kNone);
    EXPECT_EQ(tree.node(tree.node(b).children.front()).text, "B0");

    const int before = tree.size();
    // Both nodes were already filled by build_site, so expand returns false and the tree keeps its
    // size.
    EXPECT_FALSE(gen.expand(b));
    EXPECT_FALSE(gen.expand(tree.root()));
    EXPECT_EQ(tree.size(), before);
}

} // namespace
