// Writes a seeded generated log to standard output:
//   gen_log common|combined|w3c|proxy lines seed [days]
//   gen_log clients lines seed clients
//   gen_log visits lines seed clients days
// With days, the log is one block of 10,000 lines repeated with its dates shifted so that the
// whole spans that many days, as a real site's log copied forward in time would: the same
// visitors come back block after block, on ever new days.
// "clients" is a combined log whose lines come from that many numbered addresses, drawn
// evenly, as a busy public site's many distinct visitors.
// "visits" is a combined log of whole visits over that many days from about that many distinct
// addresses: visitors from search engines with search words, from social sites, from other
// sites and typed in, robots walking the site and probes for pages that are not there, each
// visit a few pages with their images, its lines interleaved in time with other visits'.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <queue>
#include <random>
#include <string>
#include <vector>

#include "logvane/report/test_env.h"

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int Draw(std::mt19937& random, int below) {
  return std::uniform_int_distribution<int>(0, below - 1)(random);
}

// A visit on its way: who, where it is, how many lines are left, when the next comes.
struct Visit {
  int64_t next_time;
  uint32_t serial;  // ties in time go in order of arrival, so the log is the same everywhere
  uint32_t client;
  int kind;         // 0 search, 1 social, 2 other site, 3 typed in, 4 robot, 5 probe
  int left;
  int page;
  int agent;
  int images;       // image lines still to come for the current page
  std::string referrer;
  bool operator>(const Visit& other) const {
    return next_time != other.next_time ? next_time > other.next_time : serial > other.serial;
  }
};

void PageName(int page, char* buffer, size_t size) {
  if (page == 0) {
    snprintf(buffer, size, "/");
  } else {
    snprintf(buffer, size, "/topic%d/article%d.html", page % 60, page);
  }
}

int WriteVisits(long total, uint32_t seed, long clients, long days) {
  static const char* const kWords[] = {
      "cheap", "flights", "moon", "garden", "river", "stone", "recipe", "bread", "winter",
      "repair", "guide", "history", "train", "map", "music", "lessons", "paint", "house",
      "dog", "care", "bike", "route", "castle", "museum", "tickets", "weather", "island"};
  static const char* const kAgents[] = {
      "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
      "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.7.5) Gecko/20041107 Firefox/1.0",
      "Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en) AppleWebKit/125.2 Safari/125.8",
      "Opera/7.54 (Windows NT 5.1; U)", "Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)",
      "Lynx/2.8.5rel.1 libwww-FM/2.14"};
  static const char* const kRobots[] = {"Mozilla/5.0 (compatible; LookBot/2.1)",
                                        "Mozilla/5.0 (compatible; crawler/1.0)"};
  static const char* const kProbes[] = {"/wp-login.php", "/admin/config.php", "/.env",
                                        "/phpmyadmin/index.php", "/cgi-bin/test.cgi",
                                        "/old/default.asp", "/backup.zip"};
  static const char* const kEngines[] = {"http://www.seekwide.example/search?q=",
                                         "http://findall.example/cgi-bin/query?p=",
                                         "http://search.lookabout.example/find?qt="};
  std::mt19937 random(seed);
  const int64_t start = 1765929600;  // 2025-12-17 00:00:00 UTC
  const int64_t span = static_cast<int64_t>(days) * 86400;
  const int pages = 20000;
  // Visits average about 2.9 lines: so many arrivals spread evenly over the span.
  const long arrivals = total * 10 / 29 + 1;
  const double gap = static_cast<double>(span) / static_cast<double>(arrivals);
  std::priority_queue<Visit, std::vector<Visit>, std::greater<Visit>> open;
  double arrival = static_cast<double>(start);
  uint32_t serial = 0;
  long written = 0;
  char line[2048], path[256], date[64];
  while (written < total) {
    // Every visit due before the next arrival writes its line first.
    if (open.empty() || static_cast<int64_t>(arrival) < open.top().next_time) {
      Visit visit;
      visit.next_time = static_cast<int64_t>(arrival);
      visit.serial = serial++;
      visit.client = static_cast<uint32_t>(Draw(random, static_cast<int>(clients)));
      const int roll = Draw(random, 100);
      visit.kind = roll < 35 ? 0 : roll < 50 ? 1 : roll < 62 ? 2 : roll < 88 ? 3 : roll < 94 ? 4 : 5;
      visit.left = visit.kind == 4 ? 3 + Draw(random, 10) : 1 + Draw(random, visit.kind == 5 ? 3 : 2);
      // Popular pages first: a square draw leans toward the small numbers.
      const int r = Draw(random, 1000);
      visit.page = visit.kind == 3 ? 0 : r * r / (1000000 / pages);
      visit.agent = Draw(random, 6);
      visit.images = 0;
      switch (visit.kind) {
        case 0:
          visit.referrer = std::string(kEngines[Draw(random, 3)]) + kWords[Draw(random, 27)] +
                           "+" + kWords[Draw(random, 27)];
          break;
        case 1:
          visit.referrer = "http://social.example/share/" + std::to_string(Draw(random, 200000));
          break;
        case 2:
          visit.referrer = "http://blog" + std::to_string(Draw(random, 3000)) +
                           ".example/links.html";
          break;
        default:
          visit.referrer = "-";
      }
      open.push(visit);
      arrival += gap * (0.5 + Draw(random, 1000) / 1000.0);
      continue;
    }
    Visit visit = open.top();
    open.pop();
    const time_t t = static_cast<time_t>(visit.next_time);
    struct tm when;
    gmtime_r(&t, &when);
    snprintf(date, sizeof date, "%02d/%s/%04d:%02d:%02d:%02d +0000", when.tm_mday,
             kMonths[when.tm_mon], when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec);
    const char* agent = visit.kind == 4 ? kRobots[visit.agent % 2] : kAgents[visit.agent];
    int status = 200;
    std::string referrer = visit.referrer;
    if (visit.kind == 5) {
      snprintf(path, sizeof path, "%s", kProbes[Draw(random, 7)]);
      status = 404;
      referrer = "-";
    } else if (visit.images > 0) {
      snprintf(path, sizeof path, "/img/topic%d/pic%d.gif", visit.page % 60, visit.images);
      char page[128];
      PageName(visit.page, page, sizeof page);
      referrer = std::string("http://www.site.example") + page;
    } else {
      PageName(visit.page, path, sizeof path);
      if (Draw(random, 50) == 0) status = 404;
      if (Draw(random, 20) == 0) status = 304;
    }
    const int bytes = 200 + Draw(random, 40000);
    snprintf(line, sizeof line, "10.%u.%u.%u - - [%s] \"GET %s HTTP/1.1\" %d %s \"%s\" \"%s\"\n",
             (visit.client >> 16) & 255, (visit.client >> 8) & 255, visit.client & 255, date, path,
             status, status == 304 ? "-" : std::to_string(bytes).c_str(), referrer.c_str(), agent);
    fputs(line, stdout);
    ++written;
    // The next line: an image of this page, or the next page, or the visit is over.
    if (visit.images > 0) {
      --visit.images;
      visit.next_time += Draw(random, 2);
    } else if (visit.kind != 4 && visit.kind != 5 && status == 200 && Draw(random, 4) == 0) {
      visit.images = 1 + Draw(random, 2);
      visit.next_time += Draw(random, 2);
    } else {
      if (--visit.left <= 0) continue;
      char page[128];
      PageName(visit.page, page, sizeof page);
      if (visit.kind != 5) visit.referrer = std::string("http://www.site.example") + page;
      visit.page = (visit.page * 7 + 1 + Draw(random, 50)) % pages;
      visit.next_time += 5 + Draw(random, visit.kind == 4 ? 10 : 240);
    }
    visit.serial = serial++;
    open.push(visit);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    fputs("usage: gen_log common|combined|w3c|proxy lines seed [days]\n"
          "       gen_log clients lines seed clients\n"
          "       gen_log visits lines seed clients days\n",
          stderr);
    return 2;
  }
  lvtest::GeneratorOptions options;
  std::string kind = argv[1];
  long total = atol(argv[2]);
  if (kind == "visits") {
    if (argc != 6) return 2;
    return WriteVisits(total, static_cast<uint32_t>(atol(argv[3])), atol(argv[4]), atol(argv[5]));
  }
  options.kind = kind == "common"  ? lvtest::LogKind::kCommon
                 : kind == "w3c"   ? lvtest::LogKind::kW3C
                 : kind == "proxy" ? lvtest::LogKind::kProxy
                                   : lvtest::LogKind::kCombined;
  options.seed = static_cast<uint32_t>(atol(argv[3]));
  options.max_step = 3;  // a busy server: about one line a second and a half
  options.clients = 20000;
  options.pages = 5000;
  if (kind == "clients") {
    if (argc != 5) return 2;
    options.clients = atoi(argv[4]);
  } else if (argc == 5) {
    const long base = 10000;
    const long days = atol(argv[4]);
    const long blocks = total / base > 0 ? total / base : 1;
    const int64_t shift = static_cast<int64_t>(days) * 86400 / blocks;
    options.lines = static_cast<int>(total < base ? total : base);
    options.max_step = static_cast<int>(2 * shift / options.lines > 1 ? 2 * shift / options.lines : 1);
    for (long done = 0; done < total; done += options.lines) {
      for (const std::string& line : lvtest::GenerateLog(options)) {
        if (line[0] == '#' && done > 0) continue;
        fputs(line.c_str(), stdout);
      }
      options.start += shift;  // the same seed: the same lines, later
    }
    return 0;
  }
  // In blocks, so that ten million lines need not be held at once; each block goes on in time.
  const int block = 100000;
  for (long done = 0; done < total; done += block) {
    options.lines = static_cast<int>(total - done < block ? total - done : block);
    for (const std::string& line : lvtest::GenerateLog(options)) {
      if (line[0] == '#' && done > 0) continue;
      fputs(line.c_str(), stdout);
    }
    options.start += static_cast<int64_t>(options.lines) * 3 / 2;
    ++options.seed;
  }
  return 0;
}
