// Top-list sections: requests, remote domains, visitors, companies, countries, referrers,
// browsers and platforms.
#include <string.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/report/records.h"
#include "logvane/report/report_data.h"
#include "logvane/report/sections.h"
#include "logvane/report/status_names.h"
#include "logvane/report/tables.h"

using lvreport::Appendf;
using lvreport::Clean;
using lvreport::NoStream;
using lvreport::Section;

namespace {

// A null scope becomes an empty string here, so Width can take its size without a null test of its
// own.
std::string ScopeLength(const char* scope) { return scope != nullptr ? scope : ""; }
// Adds the scope's length to a base width for the title. With noun "Page" and scope "/docs",
// Requests asks for 60 + 4 + 5 = 69.
size_t Width(size_t base, const char* scope) { return base + ScopeLength(scope).size(); }

// Zero counts as singular along with one, so an empty result reads "Got 0 Hit" and two or more
// read "Hits".
const char* Plural(unsigned long n) { return n < 2 ? "" : "s"; }

// The host name is used when resolved is exactly 1 and VisitorHost returns something; in the other
// cases the record's own key is shown, so the caller gets a name even if the lookup yields null.
const char* ShownName(const VisitorRecord* visitor) {
  const char* host = visitor->resolved == 1 ? VisitorHost(visitor) : nullptr;
  return host != nullptr ? host : visitor->item.name;
}

// Shared by RequestReport and RemoteRequestReport. Rows are written first and the title last,
// because the title states how many rows passed the filters and that is known only after the walk.
// ReserveR is therefore called before the rows and FillReserve after them; keep that order.
long Requests(HTab* requests, int32_t limit, int32_t minimum, uint32_t classes, bool remote,
              int category, const char* scope, FILE* out) {
  // Bit 4 in classes does two jobs: it changes the noun to "File" here, and in the loop it admits
  // requests whose own class carries bit 4. Without it those requests are skipped.
  const char* noun = (classes & 4u) != 0 ? "File" : "Page";
  // Category 0 drops the word "Remote " from a remote list's title. The local caller passes -1,
  // which has no effect because remote is false.
  const char* word = remote && category != 0 ? "Remote " : "";
  Section section(out);
  section.ReserveR(Width(60 + strlen(noun), scope));
  std::string& text = section.text();
  text += "Hits\tUsage Time\tRequest\n\n";
  // Selects which requests belong to the list: class bit 16 for the remote report, bit 32 for the
  // local one. A request with neither bit appears in neither list.
  const uint32_t side = remote ? 16u : 32u;
  uint32_t listed = 0;
  unsigned long first_hits = 0;
  bool seen = false;
  List* list = requests->list;
  for (uint32_t i = 0; i < list->n; ++i) {
    const RequestRecord* request = static_cast<const RequestRecord*>(list->items[i]);
    // Requests of the wrong side or class are skipped before first_hits is taken, so they use up
    // none of the limit and don't affect the "No Match" text.
    if ((request->request_class & side) == 0) continue;
    const bool other = (request->request_class & 4u) != 0;
    if (other && (classes & 4u) == 0) continue;
    // Going through uint32_t first keeps a count with its top bit set from being sign-extended
    // when unsigned long is 64 bits wide.
    const unsigned long hits = static_cast<uint32_t>(request->item.count);
    // Remembers the count of the first request that passes the filters, even if it is then
    // rejected by the minimum. With minimum 10 and a best page of 7 hits, the section can say "Top
    // Page Got 7 Hits".
    if (!seen) {
      first_hits = hits;
      seen = true;
    }
    // This ends the walk instead of skipping, so the list has to be in falling order of hits;
    // otherwise later rows above the minimum would be lost. A limit of 0 lists nothing, and -1
    // becomes 4294967295 after the cast, which in effect means no limit.
    if (hits < static_cast<unsigned long>(minimum) || listed >= static_cast<uint32_t>(limit)) break;
    const std::string name = Clean(request->item.name);
    if (remote) {
      if (!other) {
        Appendf(&text, "%lu\t%.0f\t%s\n", hits,
                static_cast<double>(static_cast<float>(request->usage_seconds)), name.c_str());
      } else {
        // Requests with class bit 4 get a literal 0 as usage time; their usage_seconds is not
        // read.
        Appendf(&text, "%lu\t0\t%s\n", hits, name.c_str());
      }
    } else if (!other) {
      // Hits and usage pass through float here, which holds 24 significant bits, so 16777217
      // prints as 16777216. The remote rows print hits as an exact integer.
      Appendf(&text, "%.0f\t%.0f\t%s\n", static_cast<double>(static_cast<float>(hits)),
              static_cast<double>(static_cast<float>(request->usage_seconds)), name.c_str());
    } else {
      Appendf(&text, "%.0f\t0\t%s\n", static_cast<double>(static_cast<float>(hits)), name.c_str());
    }
    ++listed;
  }
  text += "\n";
  std::string title;
  // Zero rows share the singular wording with one row. Five local pages with minimum 10 give "Top
  // 5 Pages That Were Requested at Least 10 Times".
  if (listed < 2) {
    Appendf(&title, "Top %s%s That Was Requested at Least ", word, noun);
  } else {
    Appendf(&title, "Top %u %s%ss That Were Requested at Least ", listed, word, noun);
  }
  // Minimums of 0 and 1 both read "Once", since a listed request is described as having at least
  // one hit.
  if (minimum < 2) {
    title += "Once";
  } else {
    Appendf(&title, "%d Times", minimum);
  }
  // The scope goes in as a separate argument here, whereas Visitors builds it into the title and
  // passes null.
  section.FillReserve(title, scope);
  // When no request passed the side and class tests, first_hits is still 0 and the line reads "Got
  // 0 Hit".
  if (listed == 0) {
    Appendf(&text, "No Match.(Top %s Got %lu Hit%s)\t\n", noun, first_hits, Plural(first_hits));
  }
  text += "\n";
  return section.Write();
}

// Kind RH visitor list shared by UserReport and UserTransferTotalReport.
long Visitors(HTab* visitors, int32_t limit, int32_t minimum, bool transfer, double fetched_total,
              const char* scope, FILE* out) {
  // The column heads are chosen before the rows because ReserveRH needs their length, though
  // FillHeads supplies them after the walk.
  const char* heads = transfer ? "Visitor\tTotal (KB)\tPercentage" : "Visitor\tVisits\tAll Hits\tUsage Time";
  Section section(out);
  section.ReserveRH(Width(69, scope), strlen(heads));
  std::string& text = section.text();
  uint32_t listed = 0;
  unsigned long first_hits = 0;
  List* list = visitors->list;
  for (uint32_t i = 0; i < list->n; ++i) {
    const VisitorRecord* visitor = static_cast<const VisitorRecord*>(list->items[i]);
    const unsigned long hits = static_cast<uint32_t>(visitor->item.count);
    // No class filter exists for visitors, so the first record in the list is the one quoted in
    // the "No Match" line.
    if (i == 0) first_hits = hits;
    // The minimum applies to hits and is ignored for the transfer list. Stopping at the first
    // visitor below it relies on the list being in falling order of hits.
    if (!transfer && hits < static_cast<unsigned long>(minimum)) break;
    // A limit of -1 means the whole list; 0 lists nobody.
    if (limit != -1 && listed >= static_cast<uint32_t>(limit)) break;
    const std::string name = Clean(ShownName(visitor));
    if (transfer) {
      // Bytes become KB, followed by the visitor's share of fetched_total. With 51200 bytes out of
      // 204800 the row shows 50.00 and 25.00. A total of zero or less gives a share of 0.0 in
      // place of a division by zero.
      Appendf(&text, "%s\t%.2f\t%.2f\n", name.c_str(), visitor->fetched_bytes / 1024,
              fetched_total > 0 ? visitor->fetched_bytes / fetched_total * 100 : 0.0);
    } else {
      Appendf(&text, "%s\t%lu\t%lu\t%.0f\n", name.c_str(),
              static_cast<unsigned long>(visitor->total_visits), hits,
              static_cast<double>(static_cast<float>(visitor->usage_seconds)));
    }
    ++listed;
  }
  text += "\n";
  std::string title;
  // The transfer titles carry no minimum, as that list has none. The scope's place in the sentence
  // differs between variants, which is why it is formatted into the title here.
  if (transfer) {
    if (listed < 2) {
      Appendf(&title, "Data Transfered by the Top %s", "Visitor");
      if (scope != nullptr) Appendf(&title, " %s", scope);
    } else if (scope == nullptr) {
      Appendf(&title, "Data Transferd by the Top %u %ss", listed, "Visitor");
    } else {
      Appendf(&title, "Data Transfered by the Top %u %ss %s", listed, "Visitor", scope);
    }
  } else {
    // Singular and plural differ in the verb as well as the noun when a scope is given: "Visitor
    // Who Has Accessed" against "Visitors Who Have Accessed".
    if (listed < 2) {
      if (scope == nullptr) {
        Appendf(&title, "Top %s With at Least ", "Visitor");
      } else {
        Appendf(&title, "Top %s Who Has Accessed %s With at Least ", "Visitor", scope);
      }
    } else if (scope == nullptr) {
      Appendf(&title, "Top %u %ss With at Least ", listed, "Visitor");
    } else {
      Appendf(&title, "Top %u %ss Who Have Accessed %s With at Least ", listed, "Visitor", scope);
    }
    if (minimum < 2) {
      title += "One Hit\t";
    } else {
      Appendf(&title, "%d Hits\t", minimum);
    }
  }
  section.FillReserve(title, nullptr);  // the scope is inside these titles
  // Column heads appear only if rows follow; an empty list shows its title and the "No Match" line
  // without them.
  if (listed > 0) section.FillHeads(std::string("\n") + heads);
  if (listed == 0) {
    if (transfer) {
      text += "No Match.\t\n";
    } else {
      Appendf(&text, "No Match.(Top %s Had %lu Hit%s)\t\n", "Visitor", first_hits,
              Plural(first_hits));
    }
  }
  text += "\n";
  return section.Write();
}

// Shared by DomainReport and NetReport. There is no filter or minimum, so the row count can be
// worked out before the walk and the title written straight away, without the reserve step used by
// Requests.
long DomainsOrNets(HTab* table, int32_t limit, bool nets, const char* scope, FILE* out) {
  uint32_t n = static_cast<uint32_t>(table->count);
  // A negative limit means no limit. With limit 10 and 4 entries n becomes 4, and the title says
  // "Top 4" and not "Top 10".
  if (limit >= 0 && static_cast<uint32_t>(limit) < n) n = static_cast<uint32_t>(limit);
  Section section(out);
  std::string title;
  if (n < 2) {
    title = nets ? "Top Country" : "Top Company";
  } else {
    Appendf(&title, nets ? "Top %d Countries" : "Top %d Companies", static_cast<int>(n));
  }
  section.Title(title, scope);
  std::string& text = section.text();
  text += nets ? "\nVisits\tHits\tUsage Time\tCountry\tCode\n\n"
               : "\nVisits\tHits\tUsage Time\tCompany\n\n";
  List* list = table->list;
  // The second bound keeps the walk inside the list if the table's count is larger than the list's
  // n.
  for (uint32_t i = 0; i < n && i < list->n; ++i) {
    const DomainNetRecord* record = static_cast<const DomainNetRecord*>(list->items[i]);
    const std::string name = Clean(record->item.name);
    if (nets) {
      // AliasNet is given the raw key to find the country text, and the cleaned key fills the Code
      // column. In "%0.f" the 0 is a flag without a width, so it prints the same as "%.0f".
      Appendf(&text, "%u\t%u\t%0.f\t%s\t%s\n", record->visits,
              static_cast<uint32_t>(record->item.count),
              static_cast<double>(static_cast<float>(record->usage_seconds)),
              AliasNet(record->item.name), name.c_str());
    } else {
      Appendf(&text, "%u\t%u\t%0.f\t%s\n", record->visits,
              static_cast<uint32_t>(record->item.count),
              static_cast<double>(static_cast<float>(record->usage_seconds)), name.c_str());
    }
  }
  text += "\n\n";
  return section.Write();
}

// Turns item counts into percentages of the table's sum for BrowserReport and PlatformReport. A
// table without a list, entries or hits falls through to the "Sorry" line.
long Shares(HTab* table, bool browsers, FILE* out) {
  Section section(out);
  std::string& text = section.text();
  const char* what = browsers ? "Browsers and Web Agents" : "Operating Systems";
  text += what;
  text += "\n\n";
  bool listed_any = false;
  List* list = table != nullptr ? table->list : nullptr;
  unsigned long total = list != nullptr ? GetItemSum(table) : 0;
  // The total must be non-zero before the loop, since it is the divisor for the shares.
  if (list != nullptr && table->count > 0 && total != 0) {
    float small = 0;
    for (uint32_t i = 0; i < list->n; ++i) {
      const HItem* item = static_cast<const HItem*>(list->items[i]);
      float share = static_cast<float>(item->count) / static_cast<float>(total) * 100;
      // Browsers under 1% are summed into one closing row; platforms are listed however small. Two
      // browsers with 3 hits each out of 400 have 0.75% apiece and show together as 1.5.
      if (browsers && share < 1.0f) {
        small += share;
        continue;
      }
      Appendf(&text, "%.1f\t%s\n", static_cast<double>(share), Clean(item->name).c_str());
      listed_any = true;
    }
    if (small != 0) {
      Appendf(&text, "%.1f\t%s\n", static_cast<double>(small), "less than 1% each");
      listed_any = true;
    }
  }
  text += "\n";
  // The flag is set by the closing row too, so a table made up entirely of small browsers does not
  // get this message.
  if (!listed_any) Appendf(&text, "Sorry, no information on %s was available\t\n", what);
  text += "\n";
  return section.Write();
}

}  // namespace

// Returns -1 without writing when the table, its list or the stream is missing; otherwise it
// returns what Section's Write gives. Most other entry points here follow the same pattern.
extern "C" long RequestReport(HTab* requests, int32_t limit, int32_t minimum, uint32_t classes,
                              const char* scope, FILE* out) {
  if (requests == nullptr || requests->list == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Request Report\n")) return -1;
  return Requests(requests, limit, minimum, classes, false, -1, scope, out);
}

extern "C" long RemoteRequestReport(HTab* requests, int32_t limit, int32_t minimum,
                                    uint32_t classes, int category, const char* scope, FILE* out) {
  if (requests == nullptr || requests->list == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Remote Request Report\n")) return -1;
  return Requests(requests, limit, minimum, classes, true, category, scope, out);
}

// Follows the same scheme as Requests, with rows first and the counted title afterwards, but has
// one filter and one row format.
extern "C" long RemoteDomainReport(HTab* domains, int32_t limit, int32_t minimum,
                                   const char* scope, FILE* out) {
  if (domains == nullptr || domains->list == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Remote Domain Report\n")) return -1;
  Section section(out);
  section.ReserveR(Width(80, scope));
  std::string& text = section.text();
  text += "Visits\tHits\tUsage Time\tDomain\n\n";
  uint32_t listed = 0;
  unsigned long first_hits = 0;
  bool seen = false;
  List* list = domains->list;
  for (uint32_t i = 0; i < list->n; ++i) {
    const RequestDomainRecord* domain = static_cast<const RequestDomainRecord*>(list->items[i]);
    // Bit 16 is the same bit that marks the remote side in Requests; here it is tested in the
    // domain's last_class.
    if ((domain->last_class & 16u) == 0) continue;
    const unsigned long hits = static_cast<uint32_t>(domain->item.count);
    if (!seen) {
      first_hits = hits;
      seen = true;
    }
    // As in Requests, the first domain below the minimum ends the walk, so falling order of hits
    // is required.
    if (hits < static_cast<unsigned long>(minimum) || listed >= static_cast<uint32_t>(limit)) break;
    // A domain with no recorded visits is shown with 1, so a listed row doesn't show hits beside
    // zero visits.
    Appendf(&text, "%lu\t%lu\t%.0f\t%s\n",
            static_cast<unsigned long>(domain->visits == 0 ? 1 : domain->visits), hits,
            static_cast<double>(static_cast<float>(domain->usage_seconds)),
            Clean(domain->item.name).c_str());
    ++listed;
  }
  text += "\n";
  std::string title;
  if (listed < 2) {
    title = "Top Remote Domain That Was Requested at Least ";
  } else {
    Appendf(&title, "Top %u Remote Domains That Were Requested at Least ", listed);
  }
  if (minimum < 2) {
    title += "Once";
  } else {
    Appendf(&title, "%d Times", minimum);
  }
  section.FillReserve(title, scope);
  if (listed == 0) {
    Appendf(&text, "No Match.(Top Remote Domain Got %lu Hit%s)\t\n", first_hits, Plural(first_hits));
  }
  text += "\n";
  return section.Write();
}

// Passes 0 for fetched_total, which Visitors reads only in transfer mode.
extern "C" long UserReport(HTab* visitors, int32_t limit, int32_t minimum, const char* scope,
                           FILE* out) {
  if (visitors == nullptr || visitors->list == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Visitor Report")) return -1;
  return Visitors(visitors, limit, minimum, false, 0, scope, out);
}

// Passes minimum 0, as transfer rows are not cut by hits. The percentages are relative to the
// caller's fetched_total and not to the sum of the rows shown.
extern "C" long UserTransferTotalReport(HTab* visitors, int32_t limit, double fetched_total,
                                        const char* scope, FILE* out) {
  if (visitors == nullptr || visitors->list == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Visitor Transfer Report")) return -1;
  return Visitors(visitors, limit, 0, true, fetched_total, scope, out);
}

// Lists the whole table without limit or minimum, so the heading needs no count and can be written
// before the rows. It shows the record's key, not the host name that ShownName may choose.
extern "C" long DDUserReport(HTab* visitors, const char* scope, FILE* out) {
  if (visitors == nullptr || visitors->list == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Visitor Report")) return -1;
  Section section(out);
  std::string& text = section.text();
  Appendf(&text, "%ss", "Visitor");
  if (scope != nullptr) Appendf(&text, " Who Have Accessed %s", scope);
  Appendf(&text, "\n%s\tVisits\tAll Hits\tUsage Time\n\n", "Visitor");
  List* list = visitors->list;
  for (uint32_t i = 0; i < list->n; ++i) {
    const VisitorRecord* visitor = static_cast<const VisitorRecord*>(list->items[i]);
    Appendf(&text, "%s\t%lu\t%lu\t%.0f\n", Clean(visitor->item.name).c_str(),
            static_cast<unsigned long>(visitor->total_visits),
            static_cast<unsigned long>(static_cast<uint32_t>(visitor->item.count)),
            static_cast<double>(static_cast<float>(visitor->usage_seconds)));
  }
  text += "\n";
  return section.Write();
}

extern "C" long DomainReport(HTab* companies, int32_t limit, const char* scope, FILE* out) {
  if (companies == nullptr || companies->list == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Top Companies Report\n")) return -1;
  return DomainsOrNets(companies, limit, false, scope, out);
}

extern "C" long NetReport(HTab* countries, int32_t limit, const char* scope, FILE* out) {
  if (countries == nullptr || countries->list == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Top Countries Report\n")) return -1;
  return DomainsOrNets(countries, limit, true, scope, out);
}

// A missing list is accepted here, unlike in the other top lists: the section is still written,
// with the "Sorry" line. x_own has no influence on the result.
extern "C" long ReferrerReport(HTab* referrers, int32_t x_own, int32_t limit, const char* scope,
                               FILE* out) {
  (void)x_own;
  if (referrers == nullptr) return -1;
  if (NoStream(out, "Can't open output file for the Referrers Report\n")) return -1;
  List* list = referrers->list;
  uint32_t n;
  if (referrers->count <= 0 || list == nullptr) {
    // With nothing to list, n is set to 1 just to select the singular title; the loop still writes
    // no rows.
    n = 1;
  } else {
    n = static_cast<uint32_t>(referrers->count);
    if (limit >= 0 && static_cast<uint32_t>(limit) < n) n = static_cast<uint32_t>(limit);
    // A negative limit lists nothing here, while DomainsOrNets takes it as no limit.
    if (limit < 0) n = 0;
  }
  Section section(out);
  std::string title;
  if (n == 1 || referrers->count <= 0) {
    title = "Top Referrer Page";
  } else {
    Appendf(&title, "Top %d Referrer Pages", static_cast<int>(n));
  }
  section.Title(title, scope);
  std::string& text = section.text();
  text += "\nReferrals\tOrigin\n\n";
  uint32_t listed = 0;
  // With no list there is nothing to walk, whatever N says.
  for (uint32_t i = 0; list != nullptr && i < n && i < list->n; ++i) {
    const HItem* item = static_cast<const HItem*>(list->items[i]);
    Appendf(&text, "%lu\t%s\n", static_cast<unsigned long>(static_cast<uint32_t>(item->count)),
            Clean(item->name).c_str());
    ++listed;
  }
  text += "\n";
  // Decided by the rows actually written and not by n, which can be 1 for an empty table.
  if (listed == 0) text += "Sorry, no information on Referrer Pages was available\t\n";
  text += "\n";
  return section.Write();
}

// The stream is tested before the table, so NoStream gets its message even when both are missing.
// Passing true groups the shares below 1%.
extern "C" long BrowserReport(HTab* browsers, FILE* out) {
  if (NoStream(out, "Can't open ouput file for the Browsers Report")) return -1;
  if (browsers == nullptr) return -1;
  return Shares(browsers, true, out);
}

// Passing false keeps a row for each platform, including those below 1%.
extern "C" long PlatformReport(HTab* platforms, FILE* out) {
  if (NoStream(out, "Can't open ouput file for the Platforms Report")) return -1;
  if (platforms == nullptr) return -1;
  return Shares(platforms, false, out);
}
