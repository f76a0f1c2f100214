# An independent reader of a report-data pair: checks the index and the shape of every section.
# Input: a file whose first line is the .toc path and second the .txt path. Prints "ok <n>" or
# the first problem found.
import sys

HEADS = {
    "DailyTotal": ["Date\tVisitors\tVisits\tPages\tAll Hits", "Date\tVisits\tPages\tAll Hits"],
    "PeriodTotal": ["Unique Visitors\tVisits\tPages\tAll Hits", "Visits\tPages\tAll Hits"],
    "DailyAvg": ["Pages/Visitor\tVisits\tPages\tAll Hits", "Visits\tPages\tAll Hits"],
    "HourlyAvg": ["Time\tHits\tPercentage"],
    "UsageTimeTotal": ["For All Pages"],
    "UsageTimeAvg": ["Per Visit\tPer Page", "Total\tAvg Per Visit\tAvg Per Page",
                     "Per Visit\tPer Page\tPer Remote Page\tPer Local Page"],
    "TopFile": ["Hits\tUsage Time\tRequest"],
    "TopRemoteFile": ["Hits\tUsage Time\tRequest"],
    "TopRemoteDomain": ["Visits\tHits\tUsage Time\tDomain"],
    "TopClient": ["Visitor\tVisits\tAll Hits\tUsage Time"],
    "TopReferrer": ["Referrals\tOrigin"],
    "TopDomain": ["Visits\tHits\tUsage Time\tCompany"],
    "TopNet": ["Visits\tHits\tUsage Time\tCountry\tCode"],
    "TransferDaily": ["Date\tTotal (KB)"],
    "TransferTotal": ["Total (MB)"],
    "TransferDailyAvg": ["Total (MB)"],
    "TransferHourly": ["Time\tTotal (KB)\tPercentage"],
    "UserTransferTotal": ["Visitor\tTotal (KB)\tPercentage"],
    "TransferTime": ["Overall\tFrom Proxy\tFrom Remote\tProxy Speed Gain"],
    "HitTotal": ["All Hits\tRemote Hits\tLocal Hits"],
    "ProxyCache": ["Cached Hits\tOn Pages\tOn Other Files"],
    "TopEntryPage": ["Entries\tStatus\tPage"],
    "TopExitPage": ["Exits\tStatus\tPage"],
    "TopSinglePageVisit": ["Visits\t% of Entries\tStatus\tPage"],
    "TopPath": ["Traversals\tPath"],
    "TopHub": ["Hits\tStatus\tPage"],
    "PathStat": ["Unique Paths\tAvg Path Length\tLongest Path\tUnique Routes\tAvg Route Length"],
    "TopKeyword": ["Searches\tKeyword\tPercentage"],
    "SearchEngineTraffic": ["Visitors\tVisits"],
    "Process": ["Name\tFrom\tTo\tEntries\tExcluded\tCorrupted\tRedirected\tErrors"],
}
# Every other key (ReportTitle, Browsers, Platforms, ParticularClient, ParticularFile, Status)
# has no heads: its title is followed by the empty line.
# Reserved-heads sections that may stand without heads when nothing was listed.
MAY_LACK_HEADS = {"TopClient", "UserTransferTotal", "TopSinglePageVisit", "TopPath"}
CLOSING = ("Totalling\t", "No Match", "Sorry, no information", "Excluded from report")


def fail(message):
    print(message)
    sys.exit(0)


def main():
    paths = [line.rstrip("\n") for line in open(sys.argv[1])]
    toc = open(paths[0], "rb").read().decode("latin-1")
    data = open(paths[1], "rb").read().decode("latin-1")
    entries = []
    for line in toc.split("\n")[:-1]:
        key, offset = line.split("\t")
        entries.append((key, int(offset)))
    if toc and not toc.endswith("\n"):
        fail("toc does not end in a line feed")
    if not entries or entries[0][1] != 0:
        fail("the first section does not start at 0")
    keys = [k for k, _ in entries]
    if len(set(keys)) != len(keys):
        fail("a key occurs twice")
    for i, (key, offset) in enumerate(entries):
        end = entries[i + 1][1] if i + 1 < len(entries) else len(data)
        if end <= offset:
            fail("offsets do not ascend at " + key)
        text = data[offset:end]
        if not text.endswith("\n"):
            fail(key + " does not end in a line feed")
        lines = text.split("\n")[:-1]
        title = lines[0].rstrip(" ")
        if not title:
            fail(key + " has no title")
        if any(c < " " and c != "\t" for c in text.replace("\n", "")):
            fail(key + " holds a control byte")
        at = 1
        if key in HEADS:
            if lines[1] in HEADS[key]:
                at = 2
            elif key in MAY_LACK_HEADS and (lines[1].strip(" ") == "" or
                                            lines[1].startswith("No Match")):
                at = 2 if lines[1].startswith("No Match") else 1
            else:
                fail(key + " has the heads " + repr(lines[1]))
        elif key == "TopSearchEngine":
            at = 2
        if key == "TopSearchEngine" and not lines[1].startswith(
                "Referrals\tURL\tSearch Engine\tPercentage\t"):
            fail("TopSearchEngine heads " + repr(lines[1]))
        if at < len(lines) and lines[at] != "":
            fail(key + " lacks the empty line after its heads")
        rows = []
        j = at + 1
        while j < len(lines) and lines[j] != "":
            rows.append(lines[j])
            j += 1
        if key in HEADS and key != "TopPath":
            for row in rows:
                if len(row.split("\t")) < min(len(h.split("\t")) for h in HEADS[key]):
                    fail(key + " row too short: " + repr(row))
        if key == "HourlyAvg" and len(rows) != 24:
            fail("HourlyAvg has %d rows" % len(rows))
        for rest in lines[j:]:
            if rest and not rest.startswith(CLOSING):
                fail(key + " has a stray closing line " + repr(rest))
    print("ok %d" % len(entries))


main()
