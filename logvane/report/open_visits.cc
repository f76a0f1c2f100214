// Open visits: one in the visitor's record, the rest in a side table keyed by the visitor.
#include "logvane/report/open_visits.h"

#include <unordered_map>
#include <vector>

#include "logvane/common/error_output.h"

namespace {

// Tracks which domains a visitor is currently visiting and when each visit expires, with one visit
// held in the VisitorRecord and further ones in a map keyed by the record's address. The
// VISITOR_MORE_OPEN bit tells whether the map has to be searched, so whoever empties a visitor's
// list also erases its entry and clears the bit. When the record's place becomes free, Refill
// moves the oldest listed visit into it. OpenVisitsUpdate ties this together: it drops expired
// visits, extends a running one or opens and counts a new one.
struct OpenVisit {
  RequestDomainRecord* domain;
  uint32_t expiry;
};

// The open visits past each visitor's first; an entry exists while its visitor has
// VISITOR_MORE_OPEN. Visitors live in pools and never move, so their addresses are stable keys.
std::unordered_map<const VisitorRecord*, std::vector<OpenVisit>>& More() {
  // Allocated once and never destroyed, so the map stays usable while other static objects are
  // torn down at exit.
  static auto* more = new std::unordered_map<const VisitorRecord*, std::vector<OpenVisit>>();
  return *more;
}

// Moves a visit of the side table into the record's place when that is free.
void Refill(VisitorRecord* visitor) {
  if (visitor->open_domain != nullptr || !(visitor->bits & VISITOR_MORE_OPEN)) return;
  auto found = More().find(visitor);
  if (found == More().end() || found->second.empty()) {
    if (found != More().end()) More().erase(found);
    visitor->bits &= static_cast<uint8_t>(~VISITOR_MORE_OPEN);
    return;
  }
  visitor->open_domain = found->second.front().domain;
  visitor->open_expiry = found->second.front().expiry;
  found->second.erase(found->second.begin());
  if (found->second.empty()) {
    More().erase(found);
    visitor->bits &= static_cast<uint8_t>(~VISITOR_MORE_OPEN);
  }
}

}  // namespace

// Does not look for an open visit to the same domain; a second call would store it twice.
// OpenVisitsUpdate searches first and comes here only when it found none.
extern "C" void OpenVisitsAdd(VisitorRecord* visitor, RequestDomainRecord* domain,
                              uint32_t expiry) {
  if (visitor == nullptr || domain == nullptr) ExitWithError(LV_BAD_ARGUMENT "OpenVisitsAdd");
  if (visitor->open_domain == nullptr) {
    visitor->open_domain = domain;
    visitor->open_expiry = expiry;
    return;
  }
  More()[visitor].push_back(OpenVisit{domain, expiry});
  visitor->bits |= VISITOR_MORE_OPEN;
}

extern "C" void OpenVisitsUpdate(VisitorRecord* visitor, uint32_t time, uint32_t idle,
                                 RequestDomainRecord* domain) {
  if (visitor == nullptr || domain == nullptr) ExitWithError(LV_BAD_ARGUMENT "OpenVisitsUpdate");
  bool found = false;
  if (visitor->open_domain != nullptr) {
    // Expiry is tested before the domain, so a visit that ran out is not extended, even for the
    // same domain. A visit expiring at 1900 is already closed at time 1900.
    if (visitor->open_expiry <= time) {
      visitor->open_domain = nullptr;
    } else if (visitor->open_domain == domain) {
      visitor->open_expiry = time + idle;
      found = true;
    }
  }
  if (visitor->bits & VISITOR_MORE_OPEN) {
    std::vector<OpenVisit>& more = More()[visitor];
    size_t kept = 0;
    for (const OpenVisit& open : more) {
      if (open.expiry <= time) continue;
      // Packs the surviving visits to the front of the same vector. kept never passes the element
      // being read, so no unread visit is overwritten.
      OpenVisit& place = more[kept++];
      place = open;
      if (place.domain == domain) {
        place.expiry = time + idle;
        found = true;
      }
    }
    more.resize(kept);
    if (more.empty()) {
      // Destroys the vector that more refers to, so more must not be used afterwards.
      More().erase(visitor);
      visitor->bits &= static_cast<uint8_t>(~VISITOR_MORE_OPEN);
    }
    // Runs after the expired visits are gone, so only a live one can move into the record. With a
    // until 2000, b until 2100 and c until 2200, an update of c at 2050 with idle 1800 puts b in
    // the record and leaves c listed until 3850.
    Refill(visitor);
  }
  if (found) return;
  OpenVisitsAdd(visitor, domain, time + idle);
  ++domain->visits;
}

extern "C" int OpenVisitsRemove(VisitorRecord* visitor, RequestDomainRecord* domain) {
  if (visitor == nullptr || domain == nullptr) ExitWithError(LV_BAD_ARGUMENT "OpenVisitsRemove");
  if (visitor->open_domain == domain) {
    visitor->open_domain = nullptr;
    Refill(visitor);
    return 1;
  }
  if (!(visitor->bits & VISITOR_MORE_OPEN)) return 0;
  std::vector<OpenVisit>& more = More()[visitor];
  for (auto open = more.begin(); open != more.end(); ++open) {
    if (open->domain != domain) continue;
    // The erase invalidates the iterator, so the loop is left right after it.
    more.erase(open);
    if (more.empty()) {
      More().erase(visitor);
      visitor->bits &= static_cast<uint8_t>(~VISITOR_MORE_OPEN);
    }
    return 1;
  }
  return 0;
}

// The callback must not open or close visits of this visitor, because the list is being walked
// while it runs.
extern "C" void OpenVisitsForEach(const VisitorRecord* visitor,
                                  void (*visit)(RequestDomainRecord* domain, void* context),
                                  void* context) {
  if (visitor == nullptr || visit == nullptr) return;
  if (visitor->open_domain != nullptr) visit(visitor->open_domain, context);
  if (!(visitor->bits & VISITOR_MORE_OPEN)) return;
  auto found = More().find(visitor);
  if (found == More().end()) return;
  for (const OpenVisit& open : found->second) visit(open.domain, context);
}

// Needed before a record's memory serves another visitor: the map goes by address, and an old
// entry would remain under it.
extern "C" void OpenVisitsFree(VisitorRecord* visitor) {
  if (visitor == nullptr) return;
  visitor->open_domain = nullptr;
  if (visitor->bits & VISITOR_MORE_OPEN) More().erase(visitor);
  visitor->bits &= static_cast<uint8_t>(~VISITOR_MORE_OPEN);
}
