// Path-analysis sections: entry, exit and single-page pages, top paths, hubs, statistics.
#include <string.h>

#include <string>
#include <vector>

#include "logvane/common/error_output.h"
#include "logvane/report/list_sort.h"
#include "logvane/report/records.h"
#include "logvane/report/report_data.h"
#include "logvane/report/sections.h"

using lvreport::Appendf;
using lvreport::Clean;
using lvreport::NoStream;
using lvreport::Section;

namespace {

// Turns the results of path analysis into tab-separated report sections. Each exported function
// returns -1 when its input or output stream is unusable, and otherwise whatever Section::Write
// returns. Where the row count is settled beforehand, the title is written first. Where rows are
// filtered by value, room for title and heads is reserved, the rows are written, and the reserve
// is filled with the number that passed. The entry and single-page sections share the list of the
// root's child table, so the order in which they leave it matters.
size_t Width(size_t base, const char* scope) { return base + (scope != nullptr ? strlen(scope) : 0); }

// The sign is tested before the cast, because -1 as unsigned would be 4294967295 and lift the
// limit altogether. A limit of 10 over 3 items gives 3; a negative limit gives 0.
uint32_t Limited(int32_t limit, uint32_t n) {
  if (limit < 0) return 0;
  return static_cast<uint32_t>(limit) < n ? static_cast<uint32_t>(limit) : n;
}

std::string PageName(const PathNode* node) {
  return node->page != nullptr ? Clean(node->page->item.name) : std::string();
}

uint32_t PageStatus(const PathNode* node) {
  return node->page != nullptr ? node->page->last_status : 0;
}

// The root's child table's list, built and sorted by count when missing.
List* EntryList(LMB* tree) {
  HTab* children = tree->root.children;
  // An existing list is returned in whatever order it has; only a list built here is sorted here.
  // Code that reorders this list must therefore put the count order back.
  if (children->list == nullptr) {
    if (HTabToList(children) == nullptr) return nullptr;
    HShellSort(children, SORT_COUNT_DESCENDING);
  }
  return children->list;
}

long PageTable(HTab* table, int32_t limit, const char* one, const char* many, const char* heads,
               const char* scope, FILE* out) {
  // The table's list must exist before the call, and its rows come out in list order, since
  // nothing is sorted here.
  uint32_t n = Limited(limit, static_cast<uint32_t>(table->count));
  Section section(out);
  std::string title;
  if (n < 2) {
    title = one;
  } else {
    // The text in many serves as the format string, so it must hold exactly one %d.
    Appendf(&title, many, static_cast<int>(n));
  }
  section.Title(title, scope);
  std::string& text = section.text();
  text += heads;
  uint32_t written = 0;
  List* list = table->list;
  for (uint32_t i = 0; i < list->n; ++i) {
    const PathRef* ref = static_cast<const PathRef*>(list->items[i]);
    // References without a node or page are passed over before the limit is tested, so they use up
    // none of the n rows.
    if (ref->node == nullptr || ref->node->page == nullptr) continue;
    if (written >= n) break;
    Appendf(&text, "%u\t%u\t%s\n", static_cast<uint32_t>(ref->item.count), PageStatus(ref->node),
            PageName(ref->node).c_str());
    ++written;
  }
  text += "\n\n";
  return section.Write();
}

}  // namespace

extern "C" long TopEntryPagesReport(LMB* tree, int32_t limit, const char* scope, FILE* out) {
  if (tree == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Top Entry Page Report")) return -1;
  List* list = nullptr;
  uint32_t n;
  // The root holds its children either in a table or, without one, as a single first_child. In the
  // second case list stays null, which later selects the one-row branch.
  if (tree->root.children != nullptr) {
    list = EntryList(tree);
    if (list == nullptr) return -1;
    n = list->n;
  } else if (tree->root.first_child != nullptr) {
    n = 1;
  } else {
    return -1;
  }
  n = Limited(limit, n);
  Section section(out);
  std::string title;
  if (n < 2) {
    title = "Top Entry Page";
  } else {
    Appendf(&title, "Top %d Entry Pages", static_cast<int>(n));
  }
  section.Title(title, scope);
  std::string& text = section.text();
  text += "\nEntries\tStatus\tPage\n\n";
  if (list != nullptr) {
    uint32_t written = 0;
    for (uint32_t i = 0; i < list->n; ++i) {
      const PathNode* node = static_cast<const PathNode*>(list->items[i]);
      if (node->page == nullptr) continue;
      if (written >= n) break;
      Appendf(&text, "%u\t%u\t%s\n", static_cast<uint32_t>(node->item.count), PageStatus(node),
              PageName(node).c_str());
      ++written;
    }
  } else {
    const PathNode* node = tree->root.first_child;
    Appendf(&text, "%u\t%u\t%s\n", static_cast<uint32_t>(node->item.count), PageStatus(node),
            PageName(node).c_str());
  }
  text += "\n\n";
  return section.Write();
}

extern "C" long TopExitPagesReport(HTab* exits, int32_t limit, const char* scope, FILE* out) {
  if (exits == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Top Exit Page Report")) return -1;
  // The list is expected to be built and ordered by the caller; unlike the entry pages, it is not
  // created on demand.
  if (exits->list == nullptr) return -1;
  return PageTable(exits, limit, "Top Exit Page", "Top %d Exit Pages", "\nExits\tStatus\tPage\n\n",
                   scope, out);
}

extern "C" long TopHubsReport(HTab* hubs, int32_t limit, const char* scope, FILE* out) {
  if (hubs == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Top Hubs Report")) return -1;
  if (hubs->list == nullptr) return -1;
  return PageTable(hubs, limit, "Top Hub", "Top %d Hubs", "\nHits\tStatus\tPage\n\n", scope, out);
}

extern "C" long TopSinglePageVisitReport(LMB* tree, int32_t limit, const char* scope, FILE* out) {
  if (tree == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Top Single Page Visit Report")) return -1;
  if (tree->root.children == nullptr && tree->root.first_child == nullptr) return -1;
  const char* heads = "Visits\t% of Entries\tStatus\tPage";
  Section section(out);
  // The title and heads depend on how many rows pass the filter, so their room is set aside now
  // and filled after the rows are written. The title's share grows with the scope: a scope of 3
  // characters asks for 53.
  section.ReserveRH(Width(50, scope), strlen(heads));
  std::string& text = section.text();
  List* list = nullptr;
  uint32_t n;
  if (tree->root.children != nullptr) {
    if (tree->root.children->list == nullptr) HTabToList(tree->root.children);
    list = tree->root.children->list;
    // The limit keeps only the first rows, so the list has to be in traversal order before any are
    // taken.
    HShellSortAny(tree->root.children, SortNodesByTraversal, SORT_GREATER_FIRST);
    n = list != nullptr ? list->n : 0;
  } else {
    n = 1;
  }
  n = Limited(limit, n);
  uint32_t written = 0;
  auto row = [&](PathNode* node) {
    // A skipped node leaves written unchanged, so the loop goes on to the next one until n rows
    // exist or the list ends.
    if (node->page == nullptr || node->id == 0) return;
    const uint32_t visits = GetPathTraversals(node);
    // Percentage of this page's entries: 30 visits out of 120 entries is 30 / 1.2 = 25.00. A count
    // of zero gives 0 instead of a division by zero.
    const double share = node->item.count != 0 ? visits / (node->item.count / 100.0) : 0;
    Appendf(&text, "%u\t%.2f\t%u\t%s\n", visits, share, PageStatus(node), PageName(node).c_str());
    ++written;
  };
  if (list != nullptr) {
    for (uint32_t i = 0; i < list->n && written < n; ++i) row(static_cast<PathNode*>(list->items[i]));
  } else {
    row(tree->root.first_child);
  }
  text += "\n";
  std::string title;
  if (written < 2) {
    title = "Top Single Page Visit";
  } else {
    Appendf(&title, "Top %d Single Page Visits", static_cast<int>(written));
  }
  section.FillReserve(title, scope);
  // With no rows the column heads give way to the "No Match..." text, under the singular title.
  section.FillHeads(written > 0 ? std::string("\n") + heads : std::string("\nNo Match...\t"));
  text += "\n";
  // The entry pages go back to their order by count for later readers of the list.
  if (tree->root.children != nullptr) HShellSort(tree->root.children, SORT_COUNT_DESCENDING);
  return section.Write();
}

extern "C" long TopPathsReport(HTab* path_ends, int32_t limit, int32_t minimum, const char* scope,
                               FILE* out) {
  if (path_ends == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Top Paths Report")) return -1;
  if (path_ends->list == nullptr) return -1;
  const char* heads = "Traversals\tPath";
  Section section(out);
  section.ReserveRH(Width(70, scope), strlen(heads));
  std::string& text = section.text();
  const uint32_t n = Limited(limit, static_cast<uint32_t>(path_ends->count));
  uint32_t written = 0;
  List* list = path_ends->list;
  std::vector<const PathNode*> path;
  for (uint32_t i = 0; i < list->n && written < n; ++i) {
    const PathRef* ref = static_cast<const PathRef*>(list->items[i]);
    // Levels are unsigned, so a negative minimum is raised to 0 first; cast directly, -1 would
    // become 4294967295 and shut out practically every path.
    if (ref->node == nullptr || ref->node->level < static_cast<uint32_t>(minimum < 0 ? 0 : minimum)) {
      continue;
    }
    Appendf(&text, "%u\t", static_cast<uint32_t>(ref->item.count));
    // _WritePath: the pages from the first to this one.
    path.clear();
    // Walks up from the last page through the parents. The root has no parent and ends the walk
    // without being added, so it never shows up as a page.
    for (const PathNode* node = ref->node; node != nullptr && node->parent != nullptr;
         node = node->parent) {
      path.push_back(node);
    }
    // The walk collected the pages last to first, so they are printed from the back: for three
    // pages k takes 2, 1, 0. Testing before decrementing keeps the unsigned index from wrapping.
    for (size_t k = path.size(); k-- > 0;) Appendf(&text, "%s\t", PageName(path[k]).c_str());
    text += "\n";
    ++written;
  }
  text += "\n";
  std::string title;
  const char* plural = minimum < 2 ? "" : "s";
  if (written < 2) {
    Appendf(&title, "Top Path With At Least %d Segment%s", minimum, plural);
  } else {
    Appendf(&title, "Top %d Paths With At Least %d Segment%s", static_cast<int>(written), minimum,
            plural);
  }
  section.FillReserve(title, scope);
  section.FillHeads(written > 0 ? std::string("\n") + heads : std::string("\nNo Match...\t"));
  text += "\n";
  return section.Write();
}

extern "C" long PathsStatReport(LMB* tree, const char* scope, FILE* out) {
  // Both counts are divisors in the averages below, so a zero in either means no section.
  if (tree == nullptr || tree->path_count == 0 || tree->leaf_count == 0) return -1;
  if (NoStream(out, "Can't open output file for the Paths Statistics Report")) return -1;
  Section section(out);
  section.Title("Path Analysis Statistics", scope);
  std::string& text = section.text();
  Appendf(&text, "\n%s\t%s\t%s\t%s\t%s\n\n", "Unique Paths", "Avg Path Length", "Longest Path",
          "Unique Routes", "Avg Route Length");
  // The %.2f conversions need doubles, so the two level totals have to be floating-point. A total
  // of 10 over 4 paths prints 2.50.
  Appendf(&text, "%u\t%.2f\t%u\t%u\t%.2f\n", tree->path_count,
          tree->total_path_level / tree->path_count, tree->max_level, tree->leaf_count,
          tree->total_leaf_level / tree->leaf_count);
  text += "\n\n";
  return section.Write();
}
