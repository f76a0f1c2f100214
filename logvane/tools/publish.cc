// The publisher's template language, its built-in template sets and layouts, and the walk
// over a layout.
#include "logvane/tools/publish.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "logvane/chart/compact_hash.h"
#include "logvane/common/error_output.h"
#include "logvane/common/form.h"
#include "logvane/tools/perl_config.h"

// ---- shared template pieces --------------------------------------------------------------

#define aTextTitle "@<@\n\n"
#define aTextFooter "\n                    ----------------------------------------\n\n"
// FormatLine leaves a name it cannot find as typed, percent signs included, so the variables used
// in these pieces have to be in the table before a section is published.
#define aTextHeader "%PRODUCT_NAME% Analysis Results\n\n"
#define aTextHeaderTitle "@<# @\n\n"
#define aTextEnd "Report made by %PRODUCT_NAME% - %LvaneHtmlURL%\n"
#define aTextTotal "@<@\n"

// Every part of a title on a line of its own; the last break also ends the title.
#define aHTMLTitle "<FONT SIZE=\"+2\"><B>@<#<BR>@</B></FONT>\n<PRE>\n"
#define aHTMLFooter "<HR WIDTH=\"75%\">\n<P>\n"
// Closes the PRE block that aHTMLTitle opens. A set with that title has to end in this piece or in
// aHTMLChart, or the rest of the page stays preformatted.
#define aHTMLTotal "@<@\n</PRE>\n"
// Takes the place of aHTMLTotal where a section has a chart, and closes the PRE block as well.
// ChartSettingFile and ChartIcon come from the args of the section, so a section whose set uses
// this piece must give both; otherwise it shows those left in the table by an earlier section.
#define aHTMLChart                                                                    \
  "@<@\n</PRE>\n<A HREF=\"%DISPATCHER_URL%/chart/%NameBase%/%ChartSettingFile%\">" \
  "<IMG SRC=\"%ImgURL%%ChartIcon%\" BORDER=\"0\" ALT=\"Chart\"></A>\n"
#define aHardRuleHTML "<CENTER><IMG SRC=\"%ImgURL%h_line.gif\" ALT=\"-----------------\"></CENTER>\n<P>\n"
// Attributes stand in double quotes because EscapeHTML replaces a double quote inside a variable's
// value but leaves an apostrophe as it is.
#define aHTMLHeader                                                                          \
  "<HTML><HEAD><TITLE>%PRODUCT_NAME% Analysis Results</TITLE></HEAD>\n"                      \
  "<BODY BGCOLOR=\"%BgColor%\" LINK=\"%LinkColor%\" VLINK=\"%VLinkColor%\">\n"               \
  "<CENTER><A HREF=\"%LvaneHtmlURL%\"><IMG SRC=\"%ImgURL%%productLogo%\" BORDER=\"0\" "      \
  "ALT=\"%PRODUCT_NAME%\"></A></CENTER>\n"
#define aHTMLHeaderTitle "<CENTER><H2>@<#<BR>\n@</H2></CENTER>\n"
#define aHTMLRuleFooter "<CENTER><HR WIDTH=\"85%\" SIZE=\"4\"></CENTER>\n<P>\n"
#define aHTMLEnd                                                                        \
  "<CENTER>Report made by <A HREF=\"%LvaneHtmlURL%\">%PRODUCT_NAME%</A></CENTER>\n" \
  "</BODY></HTML>\n"
// Needs ParentNameBase besides the variables of aHTMLEnd, to lead back to the page the drill-down
// was opened from.
#define aDrillHTMLEnd                                                                   \
  "<CENTER>[<A HREF=\"%LvOutURL%%ParentNameBase%.html\">Back To Parent Report</A>]</CENTER>\n" \
  "<CENTER>Report made by <A HREF=\"%LvaneHtmlURL%\">%PRODUCT_NAME%</A></CENTER>\n" \
  "</BODY></HTML>\n"

// Columns aligned to the widest value of each column.
#define GENERIC_HEADS "@<?@  @<?@  @<?@  @<?@  @<?@  @<?@  @<?@  @<?@\n"
// Serves data lines of up to eight values. A shorter line prints nothing for the fields it cannot
// fill, though the blanks between the fields are still written; values after the eighth are not
// shown.
#define GENERIC_ROW "@>?@  @<?@  @<?@  @<?@  @<?@  @<?@  @<?@  @<?@\n"
#define HTML_GENERIC_HEADS "<B>" "@<?@  @<?@  @<?@  @<?@  @<?@  @<?@  @<?@  @<?@" "</B>\n"
// A centred field for a number of seconds. The bar and each < count one character of width, while
// s, m and h add no width and choose hours, minutes and seconds as the form.
#define DURATION "@|<<<<<<<<<<<<<<<shm@"

// A section whose text and HTML sets differ only in their shared pieces.
#define PLAIN_SETS(name, heads, row, html_heads, html_row)                        \
  const Tmpl name##TextTmpl = {nullptr, aTextTitle, heads, row, aTextTotal, aTextFooter}; \
  const Tmpl name##HTMLTmpl = {nullptr, aHTMLTitle, html_heads, html_row, aHTMLTotal, aHTMLFooter};
// Differs from PLAIN_SETS only in the HTML total, which carries the chart link. The initializers
// are positional: header, title, heads, data, total, footer.
#define CHART_SETS(name, heads, row, html_heads, html_row)                        \
  const Tmpl name##TextTmpl = {nullptr, aTextTitle, heads, row, aTextTotal, aTextFooter}; \
  const Tmpl name##HTMLTmpl = {nullptr, aHTMLTitle, html_heads, html_row, aHTMLChart, aHTMLFooter};

namespace {

// The widths are fixed, and the same string serves heads and rows, so the columns line up without
// measuring the data.
#define DAILY_ROW "@<<<<<<<<<<<<<<<<@      @>>>>>>>>>@    @>>>>>>>>>@    @>>>>>>>>>@  @>>>>>>>>>>>@\n"
// One column fewer than DAILY_ROW, so the data lines of the sections that use it must hold four
// values, not five.
#define DAILY_DRILL_ROW "@<<<<<<<<<<<<<<<<@      @>>>>>>>>>@    @>>>>>>>>>@  @>>>>>>>>>>>@\n"
#define HOURLY_ROW "@<<<<<<<<<<<<<<<<<<<@  @>>>>>>>>>@  @>>>>>>>>>@\n"
// The separator of the repeating field is a line break and an indent, so every further step of a
// path stands on its own line below the first. The run ends at an empty value or at the end of the
// data line.
#define PATH_ROW "   @>>>>>>>>>>@         @<#\n                      @\n"
// One value feeds the first three fields: encoded for the drill link, padded for display, and
// encoded again for the whois link. The first two carry * and leave the value in place; the third
// has none and so moves on to the next value. Dropping a * would shift all later columns by one.
#define VISITOR_LINK                                                                  \
  "<A HREF=\"%DISPATCHER_URL%/drill/%NameBase%/user/@<e*@\">@<?*@</A> "               \
  "<A HREF=\"%DISPATCHER_URL%/whois/%NameBase%/Visitor/@<e@\">whois</A>  "              \
  "@>?@  @>?@  " DURATION "\n"
// Sections that the whois page links back to open with the anchor it names.
#define ANCHORED_SETS(name, anchor, heads, row, html_heads, html_row, html_total)          \
  const Tmpl name##TextTmpl = {nullptr, aTextTitle, heads, row, aTextTotal, aTextFooter}; \
  const Tmpl name##HTMLTmpl = {nullptr, "<A NAME=\"" anchor "\"></A>" aHTMLTitle, html_heads, \
                               html_row, html_total, aHTMLFooter};

// Header and footer sections fill only the pieces they need. PublishReportSection passes over null
// pieces, so the report title is read for the header sections while the footer sections print just
// their closing text.
const Tmpl reportHeaderTextTmpl = {aTextHeader, aTextHeaderTitle, nullptr, nullptr, nullptr, nullptr};
const Tmpl reportHeaderHTMLTmpl = {aHTMLHeader, aHTMLHeaderTitle, nullptr, nullptr, nullptr, nullptr};
const Tmpl ddReportHeaderTextTmpl = {aTextHeader, aTextHeaderTitle, nullptr, nullptr, nullptr, aTextFooter};
const Tmpl ddReportHeaderHTMLTmpl = {aHTMLHeader, aHTMLHeaderTitle, nullptr, nullptr, nullptr, aHTMLRuleFooter};
const Tmpl reportFooterTextTmpl = {nullptr, nullptr, nullptr, nullptr, nullptr, aTextEnd};
const Tmpl reportFooterHTMLTmpl = {nullptr, nullptr, nullptr, nullptr, nullptr, aHTMLEnd};
const Tmpl reportFooterDrillHTMLTmpl = {nullptr, nullptr, nullptr, nullptr, nullptr, aDrillHTMLEnd};

// The targets of these links are the GroupName values in the args of the anchor sections, so a
// name changed here must be changed there too. The set has only a header because an anchor section
// has no data to show.
const Tmpl comprehensiveAnchorsHTMLTmpl = {
    "<A NAME=\"%GroupName%\"></A>\n<CENTER>[<A HREF=\"#Hits\">Hits</A>] [<A HREF=\"#Users\">Users</A>] "
    "[<A HREF=\"#Paths\">Paths</A>] [<A HREF=\"#Engines\">Engines</A>] "
    "[<A HREF=\"#Transfers\">Transfers</A>] [<A HREF=\"#Summary\">Summary</A>]</CENTER>\n<P>\n",
    nullptr, nullptr, nullptr, nullptr, nullptr};
const Tmpl userDrillAnchorsHTMLTmpl = {
    "<A NAME=\"%GroupName%\"></A>\n<CENTER>[<A HREF=\"#Where\">Where</A>] "
    "[<A HREF=\"#When\">When</A>]</CENTER>\n<P>\n",
    nullptr, nullptr, nullptr, nullptr, nullptr};

// In the domain and net rows below, %2a and %2e are plain text: no variable has such a name, so
// FormatLine keeps the percent sign. They are the escapes URLEncode writes for an asterisk and a
// dot, which puts a wildcard in front of the encoded value. Fields inside links are one character
// wide, so that Fit never shortens an address.
CHART_SETS(dailyTotals, DAILY_ROW, DAILY_ROW, "<B>" DAILY_ROW "</B>", DAILY_ROW)
CHART_SETS(dailyTotalsDrillUser, DAILY_DRILL_ROW, DAILY_DRILL_ROW, "<B>" DAILY_DRILL_ROW "</B>", DAILY_DRILL_ROW)
PLAIN_SETS(periodTotals, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(periodTotalsDrillUser, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(dailyAvg, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
CHART_SETS(hourlyAvg, HOURLY_ROW, HOURLY_ROW, "<B>" HOURLY_ROW "</B>", HOURLY_ROW)
PLAIN_SETS(proxyCache, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
ANCHORED_SETS(topUsers, "whois_visitors", GENERIC_HEADS, "@<?@  @>?@  @>?@  " DURATION "\n",
              HTML_GENERIC_HEADS, VISITOR_LINK, aHTMLChart)
CHART_SETS(topUsersDrill, GENERIC_HEADS, "@<?@  @>?@  @>?@  " DURATION "\n", HTML_GENERIC_HEADS,
           VISITOR_LINK)
ANCHORED_SETS(topDomains, "whois_companies", GENERIC_HEADS, "@>?@  @>?@  " DURATION "  @<@\n",
              HTML_GENERIC_HEADS,
              "@>?@  @>?@  " DURATION "  <A HREF=\"%DISPATCHER_URL%/drill/%NameBase%/company/%2a@<e*@\">@<*@</A>"
              "  <A HREF=\"%DISPATCHER_URL%/whois/%NameBase%/Company/@<e@\">whois</A>\n", aHTMLTotal)
PLAIN_SETS(topNets, GENERIC_HEADS, "@>?@  @>?@  " DURATION "  @<?@  @<@\n", HTML_GENERIC_HEADS,
           "@>?@  @>?@  " DURATION "  @<?@  <A HREF=\"%DISPATCHER_URL%/drill/%NameBase%/country/%2a%2e@<e*@\">@<@</A>\n")
PLAIN_SETS(usageTimeTotals, GENERIC_HEADS, DURATION "\n", HTML_GENERIC_HEADS, DURATION "\n")
PLAIN_SETS(usageTimeAvg, GENERIC_HEADS, DURATION "  " DURATION "  " DURATION "  " DURATION "\n",
           HTML_GENERIC_HEADS, DURATION "  " DURATION "  " DURATION "  " DURATION "\n")
PLAIN_SETS(usageDrillDomain, GENERIC_HEADS, DURATION "  " DURATION "  " DURATION "\n",
           HTML_GENERIC_HEADS, DURATION "  " DURATION "  " DURATION "\n")
PLAIN_SETS(topReferrers, GENERIC_HEADS, "@>?@  @<@\n", HTML_GENERIC_HEADS,
           "@>?@  <A HREF=\"http://@<u*@\">@<@</A>\n")
PLAIN_SETS(topFiles, GENERIC_HEADS, "@>?@  " DURATION "  @<@\n", HTML_GENERIC_HEADS,
           "@>?@  " DURATION "  <A HREF=\"%DocURL%@<u*@\">@<@</A>\n")
PLAIN_SETS(topRemoteFiles, GENERIC_HEADS, "@>?@  " DURATION "  @<@\n", HTML_GENERIC_HEADS,
           "@>?@  " DURATION "  <A HREF=\"%DocURL%@<u*@\">@<@</A>\n")
PLAIN_SETS(topRemoteDomainsDrill, GENERIC_HEADS, "@>?@  @>?@  " DURATION "  @<@\n", HTML_GENERIC_HEADS,
           "@>?@  @>?@  " DURATION "  <A HREF=\"%DISPATCHER_URL%/drill/%NameBase%/domain/@<e*@\">@<@</A>\n")
PLAIN_SETS(particularUser, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(particularFile, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
CHART_SETS(browsers, GENERIC_HEADS, "@>?@%  @<@\n", HTML_GENERIC_HEADS, "@>?@%  @<@\n")
PLAIN_SETS(pathStats, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(topPaths, GENERIC_HEADS, PATH_ROW, HTML_GENERIC_HEADS, PATH_ROW)
PLAIN_SETS(topEntryPages, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(topExitPages, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(topSinglePageVisits, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(topHubs, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(seTraffic, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
CHART_SETS(seKeywords, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
CHART_SETS(topSE, GENERIC_HEADS, "@>?@  @<?@  @<?@  @>?@  @<#, @\n", HTML_GENERIC_HEADS,
           "@>?@  @<?@  @<?@  @>?@  @<#, @\n")
PLAIN_SETS(transferTotals, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
CHART_SETS(dailyTransfers, GENERIC_HEADS, "@<?@  @>?@\n", HTML_GENERIC_HEADS, "@<?@  @>?@\n")
CHART_SETS(hourlyTransfers, HOURLY_ROW, HOURLY_ROW, "<B>" HOURLY_ROW "</B>", HOURLY_ROW)
ANCHORED_SETS(userTransfers, "whois_visitors_transfer", GENERIC_HEADS, "@<?@  @>?@  @>?@\n",
              HTML_GENERIC_HEADS,
              "<A HREF=\"%DISPATCHER_URL%/whois/%NameBase%/VisitorTransfer/@<e*@\">@<?@</A>  @>?@  @>?@\n",
              aHTMLTotal)
PLAIN_SETS(transferTimes, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)
PLAIN_SETS(httpErrors, GENERIC_HEADS, "@>?@  @<?@  @<@\n", HTML_GENERIC_HEADS,
           "@>?@  <A HREF=\"%DISPATCHER_URL%/drill/%NameBase%/error/@<e*@\">@<?@</A>  @<@\n")
PLAIN_SETS(process, GENERIC_HEADS, GENERIC_ROW, HTML_GENERIC_HEADS, GENERIC_ROW)

#define SECTION(name, text, html, key, args) const Section name##Section = {text, html, key, args};

SECTION(reportGroup, nullptr, nullptr, "Report Group", nullptr)
SECTION(reportHeader, &reportHeaderTextTmpl, &reportHeaderHTMLTmpl, "ReportTitle", "productLogo=lvane_header.gif\n")
SECTION(ddReportHeader, &ddReportHeaderTextTmpl, &ddReportHeaderHTMLTmpl, "ReportTitle", "productLogo=lvane_header.gif\n")
SECTION(reportFooter, &reportFooterTextTmpl, &reportFooterHTMLTmpl, "ReportTitle", nullptr)
SECTION(reportFooterDrill, &reportFooterTextTmpl, &reportFooterDrillHTMLTmpl, "ReportTitle", nullptr)
SECTION(hitsAnchor, nullptr, &comprehensiveAnchorsHTMLTmpl, "Anchor", "GroupName=Hits\n")
SECTION(userAnchor, nullptr, &comprehensiveAnchorsHTMLTmpl, "Anchor", "GroupName=Users\n")
SECTION(pathAnalysisAnchor, nullptr, &comprehensiveAnchorsHTMLTmpl, "Anchor", "GroupName=Paths\n")
SECTION(searchEnginesAnchor, nullptr, &comprehensiveAnchorsHTMLTmpl, "Anchor", "GroupName=Engines\n")
SECTION(transferAnchor, nullptr, &comprehensiveAnchorsHTMLTmpl, "Anchor", "GroupName=Transfers\n")
SECTION(summaryAnchor, nullptr, &comprehensiveAnchorsHTMLTmpl, "Anchor", "GroupName=Summary\n")
SECTION(whereAnchor, nullptr, &userDrillAnchorsHTMLTmpl, "Anchor", "GroupName=Where\n")
SECTION(whenAnchor, nullptr, &userDrillAnchorsHTMLTmpl, "Anchor", "GroupName=When\n")
SECTION(periodTotals, &periodTotalsTextTmpl, &periodTotalsHTMLTmpl, "PeriodTotal", nullptr)
SECTION(dailyTotals, &dailyTotalsTextTmpl, &dailyTotalsHTMLTmpl, "DailyTotal", "ChartSettingFile=dtall.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(dailyAvg, &dailyAvgTextTmpl, &dailyAvgHTMLTmpl, "DailyAvg", nullptr)
SECTION(hourlyAvg, &hourlyAvgTextTmpl, &hourlyAvgHTMLTmpl, "HourlyAvg", "ChartSettingFile=haall.bl\nChartIcon=lvane_charthours.gif\n")
SECTION(proxyCache, &proxyCacheTextTmpl, &proxyCacheHTMLTmpl, "ProxyCache", nullptr)
SECTION(topUsers, &topUsersTextTmpl, &topUsersHTMLTmpl, "TopClient", "ChartSettingFile=tcall.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(topUsersDrill, &topUsersDrillTextTmpl, &topUsersDrillHTMLTmpl, "TopClient", "ChartSettingFile=tcall.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(topDomains, &topDomainsTextTmpl, &topDomainsHTMLTmpl, "TopDomain", nullptr)
SECTION(topNets, &topNetsTextTmpl, &topNetsHTMLTmpl, "TopNet", nullptr)
SECTION(usageTimeTotal, &usageTimeTotalsTextTmpl, &usageTimeTotalsHTMLTmpl, "UsageTimeTotal", nullptr)
SECTION(usageTimeAvg, &usageTimeAvgTextTmpl, &usageTimeAvgHTMLTmpl, "UsageTimeAvg", nullptr)
SECTION(usageDrillDomain, &usageDrillDomainTextTmpl, &usageDrillDomainHTMLTmpl, "UsageTimeAvg", nullptr)
SECTION(topReferrers, &topReferrersTextTmpl, &topReferrersHTMLTmpl, "TopReferrer", nullptr)
SECTION(topFiles, &topFilesTextTmpl, &topFilesHTMLTmpl, "TopFile", nullptr)
SECTION(topRemoteFiles, &topRemoteFilesTextTmpl, &topRemoteFilesHTMLTmpl, "TopRemoteFile", nullptr)
SECTION(topRemoteDomainsDrill, &topRemoteDomainsDrillTextTmpl, &topRemoteDomainsDrillHTMLTmpl, "TopRemoteDomain", nullptr)
SECTION(particularUser, &particularUserTextTmpl, &particularUserHTMLTmpl, "ParticularClient", nullptr)
SECTION(particularFile, &particularFileTextTmpl, &particularFileHTMLTmpl, "ParticularFile", nullptr)
SECTION(browsers, &browsersTextTmpl, &browsersHTMLTmpl, "Browsers", "ChartSettingFile=brwall.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(platforms, &browsersTextTmpl, &browsersHTMLTmpl, "Platforms", "ChartSettingFile=pltall.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(pathStats, &pathStatsTextTmpl, &pathStatsHTMLTmpl, "PathStat", nullptr)
SECTION(topPaths, &topPathsTextTmpl, &topPathsHTMLTmpl, "TopPath", nullptr)
SECTION(topEntryPages, &topEntryPagesTextTmpl, &topEntryPagesHTMLTmpl, "TopEntryPage", nullptr)
SECTION(topExitPages, &topExitPagesTextTmpl, &topExitPagesHTMLTmpl, "TopExitPage", nullptr)
SECTION(topSinglePageVisits, &topSinglePageVisitsTextTmpl, &topSinglePageVisitsHTMLTmpl, "TopSinglePageVisit", nullptr)
SECTION(topHubs, &topHubsTextTmpl, &topHubsHTMLTmpl, "TopHub", nullptr)
SECTION(seTraffic, &seTrafficTextTmpl, &seTrafficHTMLTmpl, "SearchEngineTraffic", nullptr)
SECTION(seKeywords, &seKeywordsTextTmpl, &seKeywordsHTMLTmpl, "TopKeyword", "ChartSettingFile=sekw.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(topSE, &topSETextTmpl, &topSEHTMLTmpl, "TopSearchEngine", "ChartSettingFile=setop.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(transferTotals, &transferTotalsTextTmpl, &transferTotalsHTMLTmpl, "TransferTotal", nullptr)
SECTION(dailyTransfers, &dailyTransfersTextTmpl, &dailyTransfersHTMLTmpl, "TransferDaily", "ChartSettingFile=tdtall.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(transferAvg, &transferTotalsTextTmpl, &transferTotalsHTMLTmpl, "TransferDailyAvg", nullptr)
SECTION(hourlyTransfers, &hourlyTransfersTextTmpl, &hourlyTransfersHTMLTmpl, "TransferHourly", "ChartSettingFile=thaall.bl\nChartIcon=lvane_charthours.gif\n")
SECTION(userTransfers, &userTransfersTextTmpl, &userTransfersHTMLTmpl, "UserTransferTotal", nullptr)
SECTION(transferTimes, &transferTimesTextTmpl, &transferTimesHTMLTmpl, "TransferTime", nullptr)
SECTION(httpErrors, &httpErrorsTextTmpl, &httpErrorsHTMLTmpl, "Status", nullptr)
SECTION(process, &processTextTmpl, &processHTMLTmpl, "Process", nullptr)
SECTION(dailyTotalsDrillUser, &dailyTotalsDrillUserTextTmpl, &dailyTotalsDrillUserHTMLTmpl, "DailyTotal", "ChartSettingFile=dtall.bl\nChartIcon=lvane_chartall.gif\n")
SECTION(periodTotalsDrillUser, &periodTotalsDrillUserTextTmpl, &periodTotalsDrillUserHTMLTmpl, "PeriodTotal", nullptr)
SECTION(dailyAvgDrillUser, &periodTotalsDrillUserTextTmpl, &periodTotalsDrillUserHTMLTmpl, "DailyAvg", nullptr)

#define G &reportGroupSection
const Section* const aComprehensiveLayout[] = {
    &reportHeaderSection, G, &hitsAnchorSection, &periodTotalsSection, &dailyTotalsSection,
    &dailyAvgSection, &hourlyAvgSection, &proxyCacheSection, G, &userAnchorSection,
    &topUsersSection, &topDomainsSection, &topNetsSection, &usageTimeTotalSection,
    &usageTimeAvgSection, &topReferrersSection, &topFilesSection, &particularUserSection,
    &particularFileSection, &browsersSection, &platformsSection, G, &pathAnalysisAnchorSection,
    &pathStatsSection, &topPathsSection, &topEntryPagesSection, &topExitPagesSection,
    &topSinglePageVisitsSection, &topHubsSection, G, &searchEnginesAnchorSection,
    &seTrafficSection, &seKeywordsSection, &topSESection, G, &transferAnchorSection,
    &transferTotalsSection, &dailyTransfersSection, &transferAvgSection, &hourlyTransfersSection,
    &userTransfersSection, &transferTimesSection, G, &summaryAnchorSection, &httpErrorsSection,
    &processSection, &reportFooterSection, nullptr};
// Has no group marker, so PublishReport never gives one of its sections the hard rule.
const Section* const aDrillDownDomainLayout[] = {
    &ddReportHeaderSection, &topUsersDrillSection, &dailyTotalsSection, &hourlyAvgSection,
    &usageDrillDomainSection, &topRemoteFilesSection, &reportFooterDrillSection, nullptr};
// Two groups, opened by the Where and When anchors. The section in front of the second marker,
// usageTimeAvgSection, is the one that gets the hard rule; moving another section there moves the
// rule with it.
const Section* const aDrillDownUserLayout[] = {
    &ddReportHeaderSection, G, &whereAnchorSection, &topRemoteDomainsDrillSection,
    &topRemoteFilesSection, &topFilesSection, &topEntryPagesSection, &topExitPagesSection,
    &topSinglePageVisitsSection, &topPathsSection, &usageTimeTotalSection, &usageTimeAvgSection,
    G, &whenAnchorSection, &dailyTotalsDrillUserSection, &periodTotalsDrillUserSection,
    &dailyAvgDrillUserSection, &hourlyAvgSection, &reportFooterDrillSection, nullptr};
const Section* const aDrillDownCompanyLayout[] = {
    &ddReportHeaderSection, G, &whereAnchorSection, &topRemoteDomainsDrillSection,
    &topRemoteFilesSection, &topFilesSection, &topUsersSection, &topEntryPagesSection,
    &topSinglePageVisitsSection, &topPathsSection, &seTrafficSection, &seKeywordsSection,
    &topSESection, &usageTimeTotalSection, &usageTimeAvgSection, G, &whenAnchorSection,
    &dailyTotalsDrillUserSection, &periodTotalsDrillUserSection, &dailyAvgDrillUserSection,
    &hourlyAvgSection, &reportFooterDrillSection, nullptr};
const Section* const aDrillDownCountryLayout[] = {
    &ddReportHeaderSection, G, &whereAnchorSection, &topRemoteDomainsDrillSection,
    &topRemoteFilesSection, &topFilesSection, &topUsersSection, &topDomainsSection,
    &topEntryPagesSection, &topSinglePageVisitsSection, &topPathsSection, &seTrafficSection,
    &seKeywordsSection, &topSESection, &usageTimeTotalSection, &usageTimeAvgSection, G,
    &whenAnchorSection, &dailyTotalsDrillUserSection, &periodTotalsDrillUserSection,
    &dailyAvgDrillUserSection, &hourlyAvgSection, &reportFooterDrillSection, nullptr};
// Here topDomainsSection stands before the second marker and carries the hard rule. As in the
// other layouts the list must end in a null pointer, which is what stops the walk in
// PublishReport.
const Section* const aDrillDownErrorLayout[] = {
    &ddReportHeaderSection, G, &whereAnchorSection, &topFilesSection, &topEntryPagesSection,
    &topPathsSection, &seTrafficSection, &seKeywordsSection, &topSESection, &topUsersSection,
    &topDomainsSection, G, &whenAnchorSection, &periodTotalsSection, &dailyTotalsSection,
    &dailyAvgSection, &hourlyAvgSection, &reportFooterDrillSection, nullptr};
#undef G

// Only the footer of this set is used: PublishReport puts it into its copy of a section's HTML set
// when the section closes a group.
const Tmpl hardRuleFooter = {nullptr, nullptr, nullptr, nullptr, nullptr, aHardRuleHTML};

// ---- the template language -----------------------------------------------------------------

std::string EscapeHTML(const std::string& text) {
  // Each character is looked at once, so the ampersand of an entity just written is not escaped
  // again: "a<b&c" becomes "a&lt;b&amp;c".
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The values of one data line, taken in order.
struct Values {
  const char* cursor;  // the next value, or null when the line has ended
  int column = 0;
  // Answers false once the line is used up and then leaves value as it was. An empty line still
  // gives one empty value, and so does a tab at the end of a line; a null cursor gives none.
  bool Next(std::string* value) {
    if (cursor == nullptr) return false;
    const char* end = cursor + strcspn(cursor, "\t\n");
    value->assign(cursor, static_cast<size_t>(end - cursor));
    // Only a tab promises another value. A line break or the terminator ends the line, even if
    // more text follows the break.
    cursor = *end == '\t' ? end + 1 : nullptr;
    ++column;
    return true;
  }
};

// What a field without an alignment character takes over from the field before it. Its width is
// not among these and is counted afresh.
struct FieldRules {
  char align = '|';
  bool column_width = false;
  bool width_one = false;
};

void Put(FILE* stream, const std::string& text) { fwrite(text.data(), 1, text.size(), stream); }

// Brings a value to the width of its field. A width of one means no limit, so "@<@" prints the
// whole value, however long.
std::string Fit(const std::string& value, size_t width, char align, bool width_one) {
  if (width_one || width == 1 || value.size() == width) return value;
  // Longer values are cut by bytes, not by characters.
  if (value.size() > width) return value.substr(0, width);
  size_t blanks = width - value.size();
  if (align == '<') return value + std::string(blanks, ' ');
  if (align == '>') return std::string(blanks, ' ') + value;
  // An odd blank goes to the right: "abc" in a width of 8 has five blanks over, two in front and
  // three behind.
  return std::string(blanks / 2, ' ') + value + std::string(blanks - blanks / 2, ' ');
}

}  // namespace

// The null name at the end stops the search in GetNamedLayout, so new layouts go in front of it.
extern "C" const Layout aLayouts[] = {
    {"comprehensive", aComprehensiveLayout},
    {"drilldowndomain", aDrillDownDomainLayout},
    {"drilldownuser", aDrillDownUserLayout},
    {"drilldowncompany", aDrillDownCompanyLayout},
    {"drilldowncountry", aDrillDownCountryLayout},
    {"drilldownerror", aDrillDownErrorLayout},
    {nullptr, nullptr},
};

// Names must match exactly, case included. Null means there is no such layout, and PublishReport
// ends the program on it.
extern "C" const Layout* GetNamedLayout(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Layout* layout = aLayouts; layout->name != nullptr; ++layout) {
    if (strcmp(layout->name, name) == 0) return layout;
  }
  return nullptr;
}

// Writes a duration in the units chosen by the bits of kind, with word labels or with short marks.
// The buffer must hold 64 bytes. Zero seconds give "-" in every form, while a short time that is
// not zero can still round to 0 in a coarse unit.
extern "C" char* PostFormatTime(char* buffer, int kind, int long_labels, unsigned long seconds) {
  if (buffer == nullptr) ExitWithError(LV_BAD_ARGUMENT "PostFormatTime");
  const size_t size = 64;
  if (seconds == 0) {
    snprintf(buffer, size, "-");
    return buffer;
  }
  // Here m is the minutes within the hour and total_minutes all the minutes, so forms without
  // hours do not lose time: 3725 seconds are 1 h, 2 min and 5 s, or 62 min and 5 s.
  const unsigned long s = seconds % 60, m = (seconds / 60) % 60, h = seconds / 3600;
  const unsigned long total_minutes = seconds / 60;
  buffer[0] = '\0';
  switch (kind & (TIME_SECONDS | TIME_MINUTES | TIME_HOURS)) {
    case TIME_SECONDS:
      if (long_labels) snprintf(buffer, size, "%lu%s", seconds, "sec");
      else snprintf(buffer, size, "%lu %s", seconds, "''");
      break;
    case TIME_MINUTES: {
      // Exactly half a minute rounds down: 90 seconds give 1 and 91 give 2.
      unsigned long minutes = total_minutes + (s >= 31 ? 1 : 0);
      if (long_labels) snprintf(buffer, size, "%lu%s", minutes, "min");
      else snprintf(buffer, size, "%lu %s", minutes, "'");
      break;
    }
    case TIME_SECONDS | TIME_MINUTES:
      // The seconds are padded to two digits and the minutes may pass 59, so 3725 gives "62 min 05
      // sec" or "62'05''".
      if (long_labels) snprintf(buffer, size, "%lu %s %02lu %s", total_minutes, "min", s, "sec");
      else snprintf(buffer, size, "%lu%s%02lu%s", total_minutes, "'", s, "''");
      break;
    case TIME_HOURS: {
      // Rounds as the minutes do, with exactly half an hour going down: 5430 seconds give 1 and
      // 5431 give 2.
      unsigned long hours = h + ((m > 30 || (m == 30 && s >= 31)) ? 1 : 0);
      if (long_labels) snprintf(buffer, size, "%lu%s", hours, "h");
      else snprintf(buffer, size, "%lu %s", hours, ":");
      break;
    }
    case TIME_MINUTES | TIME_HOURS: {
      unsigned long hours = h, minutes = m + (s > 30 ? 1 : 0);
      // Rounding can fill the hour, and without this carry 7199 seconds, 1 h 59 min 59 s, would
      // show as 1:60 instead of 2:00.
      if (minutes == 60) {
        minutes = 0;
        ++hours;
      }
      if (long_labels) snprintf(buffer, size, "%lu %s %02lu %s", hours, "h", minutes, "min");
      else snprintf(buffer, size, "%lu%s%02lu%s", hours, ":", minutes, "'");
      break;
    }
    case TIME_SECONDS | TIME_MINUTES | TIME_HOURS:
      if (long_labels) {
        snprintf(buffer, size, "%lu %s %02lu %s %02lu %s", h, "h", m, "min", s, "sec");
      } else {
        snprintf(buffer, size, "%lu%s%02lu%s%02lu%s", h, ":", m, "'", s, "''");
      }
      break;
    default:  // seconds and hours without minutes: no form
      break;
  }
  return buffer;
}

// Encodes a value to stand as one part of a path or as an argument. Letters, digits, '-' and '_'
// stay, a blank becomes '+', and other bytes become a percent sign with two lowercase hex digits:
// "a b.c" gives "a+b%2ec". Answers 1 when something was encoded, else 0. The result always ends in
// a null and fits in size bytes.
extern "C" int URLEncode(char* buffer, const char* text, int size) {
  if (buffer == nullptr || size < 1) return 0;
  static const char digits[] = "0123456789abcdef";
  int written = 0, encoded = 0;
  buffer[0] = '\0';
  if (text == nullptr) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    char piece[4] = {0, 0, 0, 0};
    if (isalnum(*p) || *p == '-' || *p == '_') {
      piece[0] = static_cast<char>(*p);
    } else if (*p == ' ') {
      piece[0] = '+';
    } else if (*p == '/') {
      // A slash and a backslash get the codes 01 and 02 instead of their own, so the result holds
      // no slash, plain or escaped, that could split the path of a link. Code that takes the name
      // back has to turn these two codes into the characters again.
      memcpy(piece, "%01", 3);
    } else if (*p == '\\') {
      memcpy(piece, "%02", 3);
    } else {
      piece[0] = '%';
      piece[1] = digits[*p >> 4];
      piece[2] = digits[*p & 15];
    }
    int length = static_cast<int>(strlen(piece));
    // Stops before a piece that does not fit whole, so a cut result never ends in half an escape.
    // One byte is kept for the terminator.
    if (written + length > size - 1) break;
    if (piece[0] == '%' || piece[0] == '+') encoded = 1;
    memcpy(buffer + written, piece, static_cast<size_t>(length));
    written += length;
  }
  buffer[written] = '\0';
  return encoded;
}

// Unlike URLEncode, keeps the marks that divide an address, so a file path or an address stays
// usable as a link: "a b/50%" gives "a%20b/50%25". The return value and the cutting follow the
// same rules as there.
extern "C" int LinkEncode(char* buffer, const char* text, int size) {
  if (buffer == nullptr || size < 1) return 0;
  static const char digits[] = "0123456789ABCDEF";
  // What may stand in a link as itself: letters, digits, the unreserved marks and the marks
  // that give a URL its parts. Everything else, '%' and '#' included, is escaped, so that the
  // link decodes to the very name the report shows.
  static const char kept[] = "-._~:/?[]@!$&'()*+,;=";
  int written = 0, encoded = 0;
  buffer[0] = '\0';
  if (text == nullptr) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    // The bytes are read as unsigned, which isalnum requires and which keeps the digit indexes
    // below within 0 to 15 for bytes above 127.
    const bool as_is = isalnum(*p) || (*p != 0 && strchr(kept, *p) != nullptr);
    const int length = as_is ? 1 : 3;
    if (written + length > size - 1) break;
    if (as_is) {
      buffer[written++] = static_cast<char>(*p);
    } else {
      buffer[written++] = '%';
      buffer[written++] = digits[*p >> 4];
      buffer[written++] = digits[*p & 15];
      encoded = 1;
    }
  }
  buffer[written] = '\0';
  return encoded;
}

// The buffer must hold 1024 bytes, so longer results are cut to 1023 characters. A null value
// gives an empty string. A kind other than URL_DECODE and URL_LINK is encoded by URLEncode.
extern "C" char* PostFormatURL(char* buffer, int kind, const char* value) {
  if (buffer == nullptr) return nullptr;
  buffer[0] = '\0';
  if (value == nullptr) return buffer;
  if (kind == URL_DECODE) {
    // TranslateURL works in place, so the value is first copied into the buffer, and the caller's
    // text stays unchanged.
    snprintf(buffer, 1024, "%.1023s", value);
    TranslateURL(buffer);
  } else if (kind == URL_LINK) {
    LinkEncode(buffer, value, 1024);
  } else {
    URLEncode(buffer, value, 1024);
  }
  return buffer;
}

// Stores lines of "name=value" as variables. They stay in the table after the section that brought
// them, so a later section sees them until it sets the same names itself.
extern "C" int StoreArgs(HTab* vars, const char* args) {
  if (vars == nullptr || args == nullptr) ExitWithError(LV_BAD_ARGUMENT "StoreArgs");
  const char* line = args;
  while (*line != '\0') {
    const char* newline = strchr(line, '\n');
    const char* end = newline != nullptr ? newline : line + strlen(line);
    std::string text(line, static_cast<size_t>(end - line));
    // The first equals sign divides the line, so a value may hold more of them. A blank line
    // between two pairs has none and ends the program, but a line break after the last pair is
    // fine.
    size_t equals = text.find('=');
    if (equals == std::string::npos) {
      ExitWithError("Ill formatted argument list, name without value");
    }
    std::string name = text.substr(0, equals), value = text.substr(equals + 1);
    // FormatLine looks up only names shorter than 256 characters, so a longer one could never be
    // shown.
    if (name.size() > 255) ExitWithError("Variable name too long %s", name.c_str());
    if (value.size() > 255) ExitWithError("Variable value too long %s", value.c_str());
    SetVariable(vars, name.c_str(), value.c_str());
    if (newline == nullptr) break;
    line = newline + 1;
  }
  return 1;
}

// Writes tmpl to stream, filling its fields from the tab-separated values of line in order. Given
// the template "@<e*@ @<@" and the line "a b", the first field writes "a+b" and keeps the value
// for the second, which writes "a b". Without a section, variables stay as typed, column widths
// are not measured and nothing is escaped. A null template writes nothing, so callers can pass
// absent pieces.
extern "C" int FormatLine(const char* tmpl, const char* line, ReportSection* section,
                          FILE* stream) {
  if (tmpl == nullptr || stream == nullptr) return 0;
  const bool html = section != nullptr && section->html;
  Values values{line};
  // A template's first field without an alignment of its own is centred.
  FieldRules previous;
  std::string value;
  for (const char* p = tmpl; *p != '\0';) {
    if (*p == '%') {
      const char* close = strchr(p + 1, '%');
      // The text up to the next percent sign counts as a variable only if the table has it.
      // Otherwise just this one sign is written and reading goes on behind it, so the sign that
      // closed the failed name can still open a real one. That is how "%2a%2e" and the "%" after a
      // percentage come through.
      if (close != nullptr && close - p - 1 < 256 && section != nullptr) {
        std::string name(p + 1, static_cast<size_t>(close - p - 1));
        if (HItem* item = HLookUp(section->vars, name.c_str())) {
          std::string text = item->value != nullptr ? static_cast<const char*>(item->value) : "";
          // Values are escaped for HTML pages while the text of the template is written as it
          // stands, so markup belongs in templates and not in variables.
          Put(stream, html ? EscapeHTML(text) : text);
          p = close + 1;
          continue;
        }
      }
      fputc('%', stream);
      ++p;
      continue;
    }
    if (*p != '@') {
      fputc(*p++, stream);
      continue;
    }
    const char* close = strchr(p + 1, '@');
    if (close == nullptr) {  // an unclosed field is text
      fputs(p, stream);
      break;
    }
    const char* f = p + 1;
    FieldRules rules;
    size_t width = 0;
    // The alignment character itself counts as the first character of width. A question mark
    // counts as the mark for a measured column only right behind it; further on it is just one
    // more character of width.
    if (*f == '<' || *f == '>' || *f == '|') {
      rules.align = *f++;
      width = 1;
      if (*f == '?') {
        rules.column_width = true;
        ++f;
      }
    } else {
      // Takes alignment, measured width and the no-limit rule from the field before. The width
      // still starts at zero and counts only the characters of this field.
      rules = previous;
    }
    bool reuse = false, repeat = false, encode = false, decode = false, skip = false;
    bool link = false;
    bool long_labels = false;
    int time_kind = 0;
    std::string separator;
    for (; f < close; ++f) {
      switch (*f) {
        case '*': reuse = true; break;
        case '#':
          repeat = true;
          // Everything behind # up to the closing @ is the separator, so all options must stand in
          // front of it. It is written without escaping, which lets a template repeat a markup tag
          // between values.
          separator.assign(f + 1, static_cast<size_t>(close - f - 1));
          if (separator.size() > 8191) separator.resize(8191);
          // The step of the loop then lands on close and ends it, so no character of the separator
          // is read as an option.
          f = close - 1;
          break;
        case 'e': encode = true; break;
        case 'd': decode = true; break;
        case 'u': link = true; break;
        case 's': time_kind |= TIME_SECONDS; break;
        case 'm': time_kind |= TIME_MINUTES; break;
        case 'h': time_kind |= TIME_HOURS; break;
        case 'l': long_labels = true; break;
        case '!': skip = true; break;
        // Any other character widens the field by one, which is why a row of < or > draws the
        // field at its real size.
        default: ++width;
      }
    }
    // Must be set before the rules are kept for the next field. An inheriting field skips it, so
    // it follows its predecessor's rule even when its own width differs.
    if (p[1] == '<' || p[1] == '>' || p[1] == '|') rules.width_one = width == 1;
    previous = rules;
    p = close + 1;

    // The copy holds the cursor and the column count together, so a field with * gives back both
    // the value and its place among the columns.
    const Values saved = values;
    const int column = values.column;
    for (;;) {
      // With no value left, the field writes nothing at all, not even its blanks.
      if (!values.Next(&value)) break;
      // A field with ! takes its value off the line without showing it.
      if (skip) break;
      char buffer[1024];
      // The conversions run in this order, each on the result of the one before, and value keeps
      // its own copy of the text, so the single buffer can be used again.
      if (decode) value = PostFormatURL(buffer, URL_DECODE, value.c_str());
      if (encode) value = PostFormatURL(buffer, URL_ENCODE, value.c_str());
      if (link) value = PostFormatURL(buffer, URL_LINK, value.c_str());
      // Text that is not a number reads as 0 here and is shown as "-".
      if (time_kind != 0) {
        value = PostFormatTime(buffer, time_kind, long_labels, strtoul(value.c_str(), nullptr, 10));
      }
      size_t field_width = width;
      if (rules.column_width && section != nullptr) {
        // The column is the index, from zero, of the value in its data line and not of the field
        // in the template, so two fields showing the same value through * get the same width.
        field_width = static_cast<size_t>(GetMaxFieldLen(section, column));
      }
      std::string fitted = Fit(value, field_width, rules.align, rules.width_one && !rules.column_width);
      // Escaping after padding keeps the columns where the blanks put them.
      Put(stream, html ? EscapeHTML(fitted) : fitted);
      // The separator goes out after every value of a run, the last one included: "@<#, @" on the
      // values a and b writes "a, b, ".
      if (!repeat) break;
      Put(stream, separator);
      if (values.cursor == nullptr) break;
      // An empty value closes the run and is used up with it, so for a, b, an empty value and c,
      // the run shows a and b and the next field gets c.
      if (*values.cursor == '\t' || *values.cursor == '\n' || *values.cursor == '\0') {
        values.Next(&value);  // the empty value ends the run
        break;
      }
      values.column = column;  // every repeated value measures against the same column
    }
    // After a repeating field this brings back the whole run, not just its last value.
    if (reuse) values = saved;
  }
  return 0;
}

namespace {

// Reads the one line at pos into buffer. The result points into that buffer and holds until the
// next read. Without data, as in anchor sections, or when the read fails, it is an empty string,
// so callers need no null test.
const char* SectionLine(ReportSection* section, long pos, std::vector<char>* buffer) {
  if (section->data == nullptr) return "";
  section->pos = pos;
  if (GetDataLine(buffer->data(), static_cast<int>(buffer->size()), section) == nullptr) return "";
  return buffer->data();
}

// A title is shown whole: its parts are the values of its line that are not blank (reserved
// titles end in the blanks the title did not cover, and some hold an empty value between two
// parts). A page shows each part on a line of its own through the repeating title field; the
// text report has one line, the parts separated by blanks.
std::string TitleLine(const char* line, bool html) {
  std::string title;
  const char* end = line + strcspn(line, "\n");
  // The bound takes in end itself, so an empty last part is looked at too and then dropped like
  // the other blank ones.
  for (const char* part = line; part <= end;) {
    const char* stop = part + strcspn(part, "\t\n");
    if (stop > end) stop = end;
    std::string value(part, static_cast<size_t>(stop - part));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (!value.empty()) {
      // With a tab, FormatLine sees separate values again; with a blank, the text title stays one
      // value, which a plain "@<@" prints whole. "Users", an empty part and "June" become two
      // values on a page and "Users June" in text. Leaving out empty parts also matters because
      // one would end the repeating field early.
      if (!title.empty()) title += html ? '\t' : ' ';
      title += value;
    }
    part = stop + 1;
  }
  return title;
}

}  // namespace

// Writes one section in the order header, title, heads, rows, total, footer. The caller must have
// set tmpl and html, and for a section with data also loaded it and set its markers. Each part is
// read from its own marker, so the same section can be published again to another stream without
// loading it twice.
extern "C" int PublishReportSection(ReportSection* section, FILE* stream) {
  if (section == nullptr || stream == nullptr || section->tmpl == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "PublishReportSection");
  }
  const Tmpl* t = section->tmpl;
  std::vector<char> buffer(SECTION_LINE_MAX + 1);
  FormatLine(t->header, "", section, stream);
  if (t->title != nullptr) {
    FormatLine(t->title, TitleLine(SectionLine(section, section->titlePos, &buffer),
                                   section->html != 0).c_str(),
               section, stream);
  }
  if (t->heads != nullptr && section->data != nullptr) {
    FormatLine(t->heads, SectionLine(section, section->headPos, &buffer), section, stream);
  }
  if (t->data != nullptr && section->data != nullptr) {
    section->pos = section->dataPos;
    // The rows end at the marked count or at the first failed read, whichever comes first, so a
    // count that is too high does no harm.
    for (int row = 0; row < section->rows; ++row) {
      if (GetDataLine(buffer.data(), static_cast<int>(buffer.size()), section) == nullptr) break;
      long next = section->pos;
      FormatLine(t->data, buffer.data(), section, stream);
      // The place is kept across FormatLine, which passes the section on to measure columns, so
      // that the next read starts right behind this row.
      section->pos = next;
    }
  }
  if (t->total != nullptr) {
    // Runs even without data: the line is then empty, but the fixed text still goes out, and in
    // HTML that text closes the PRE block opened by the title.
    FormatLine(t->total, SectionLine(section, section->afterDataPos, &buffer), section, stream);
  }
  FormatLine(t->footer, "", section, stream);
  return 0;
}

// Walks the sections of the named layout, loads each one found through toc from txt, and publishes
// it as HTML, mail text or screen text as flags ask. A section that toc does not have is passed
// over without output. A null html or mail stream turns off that output even if its flag is set.
extern "C" int PublishReport(const char* layout_name, FILE* toc, FILE* txt, long txt_size,
                             FILE* html, FILE* mail, int flags, HTab* vars) {
  const Layout* layout = GetNamedLayout(layout_name);
  if (layout == nullptr) {
    ExitWithError("\nLogvane Error:\nNo layout named '%s' was found.\n",
                  layout_name != nullptr ? layout_name : "");
  }
  ReportSection section;
  memset(&section, 0, sizeof section);
  // The table and the text size are set once for the whole walk, so InitReportSection has to leave
  // them alone when it resets the section.
  section.vars = vars;
  section.txtSize = txt_size;
  bool groups_begun = false;
  std::set<const Section*> ruled;
  for (const Section* const* entry = layout->sections; *entry != nullptr; ++entry) {
    const Section* current = *entry;
    if (strcmp(current->key, "Report Group") == 0) {
      groups_begun = true;
      continue;
    }
    // Marks the last section of a group for the hard rule. In the comprehensive layout that is
    // proxyCacheSection for the first group, while the report header, which also stands before a
    // marker, is left out because no group has begun. The null test is needed because the last
    // section has no successor to compare.
    if (groups_begun && entry[1] != nullptr && strcmp(entry[1]->key, "Report Group") == 0) {
      ruled.insert(current);
    }
    InitReportSection(&section);
    section.key = current->key;
    // An anchor has no entry in toc and no data; its output comes from its template and its
    // GroupName alone.
    if (strcmp(current->key, "Anchor") != 0) {
      if (GetSectionLocation(&section, toc) != 0) continue;
      GetDataBuffer(&section, txt, section.start, section.end);
      SetDataMarkers(&section);
    }
    // Must come before publishing, since the templates read these variables, and after the lookup,
    // so a section that is passed over leaves the table unchanged.
    if (current->args != nullptr) StoreArgs(vars, current->args);
    if ((flags & PUBLISH_WEB) && html != nullptr && current->html != nullptr) {
      // The footer is changed in a copy because the built-in sets are constant and some are
      // shared, as by browsers and platforms.
      Tmpl set = *current->html;
      if (ruled.count(current) != 0) set.footer = hardRuleFooter.footer;
      section.tmpl = &set;
      section.html = 1;
      PublishReportSection(&section, html);
      // The copy dies at the end of this block, so the pointer to it must not stay in the section.
      section.tmpl = nullptr;
    }
    if ((flags & (PUBLISH_MAIL | PUBLISH_SCREEN)) && current->text != nullptr) {
      section.tmpl = current->text;
      section.html = 0;
      // Mail and screen share the text set and the data already loaded, and both may be asked for
      // in one run.
      if ((flags & PUBLISH_MAIL) && mail != nullptr) PublishReportSection(&section, mail);
      if (flags & PUBLISH_SCREEN) PublishReportSection(&section, stdout);
      section.tmpl = nullptr;
    }
  }
  // Resets the last section, as the start of each turn did for the one before it.
  InitReportSection(&section);
  return 0;
}
