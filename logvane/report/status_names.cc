// Status code ranges and names, and the network names of top-level domains.
#include "logvane/report/status_names.h"

#include <stdlib.h>
#include <string.h>

#include "logvane/common/error_output.h"

extern "C" {
// Classifies numeric status codes by range and turns codes and top-level domains into the names
// printed in reports. The two predicates share one range search over the tables here, while the
// naming functions work on text and return constant strings that the caller must not free.
// Validity and naming are independent: a valid code need not have a name. The domain lookup goes
// from special texts through generic domains to the country table, and that order matters because
// its comparisons look only at leading characters.
const StatusRange aStatusValid[4] = {{-1, -1}, {0, 99}, {100, 599}, {10000, 99999}};
// Each of these ranges lies within a valid one, so an error code is also a valid code. The reverse
// fails for -1, 0, 100 to 399 and 10054, which are valid but no errors; 600 to 9999 are neither.
const StatusRange aStatusError[4] = {{1, 99}, {400, 599}, {10000, 10053}, {10055, 99999}};
}

namespace {

// Serves two tables with different code lengths: two letters for countries, three for the generic
// domains in AliasNet.
struct Country {
  const char* code;
  const char* name;
};

// Names as the reports have always printed them, spellings and the blank after fk kept.
const Country kCountries[] = {
    {"ad", "Andorra"},
    {"ae", "United Arab Emirates"},
    {"af", "Afghanistan"},
    {"ag", "Antigua and Barbuda"},
    {"ai", "Anguilla"},
    {"al", "Albania"},
    {"am", "Armenia"},
    {"an", "Netherlands Antilles"},
    {"ao", "Angola"},
    {"aq", "Antarctica"},
    {"ar", "Argentina"},
    {"as", "American Samoa"},
    {"at", "Austria"},
    {"au", "Australia"},
    {"aw", "Aruba"},
    {"az", "Azerbaijan"},
    {"ba", "Bosnia and Herzegovina"},
    {"bb", "Barbados"},
    {"bd", "Bangladesh"},
    {"be", "Belgium"},
    {"bf", "Burkina Faso"},
    {"bg", "Bulgaria"},
    {"bh", "Bahrain"},
    {"bi", "Burundi"},
    {"bj", "Benin"},
    {"bm", "Bermuda"},
    {"bn", "Brunei Darussalam"},
    {"bo", "Bolivia"},
    {"br", "Brazil"},
    {"bs", "Bahamas"},
    {"bt", "Bhutan"},
    {"bv", "Bouvet Island"},
    {"bw", "Botswana"},
    {"by", "Belarus"},
    {"bz", "Belize"},
    {"ca", "Canada"},
    {"cc", "Cocos (Keeling) Islands"},
    {"cf", "Central African Republic"},
    {"cg", "Congo"},
    {"ch", "Switzerland"},
    {"ci", "Ivory Coast"},
    {"ck", "Cook Islands"},
    {"cl", "Chile"},
    {"cm", "Cameroon"},
    {"cn", "China"},
    {"co", "Colombia"},
    {"cr", "Costa Rica"},
    {"cs", "Czechoslovakia"},
    {"cu", "Cuba"},
    {"cv", "Cape Verde"},
    {"cx", "Christmas Island"},
    {"cy", "Cyprus"},
    {"cz", "Czech Republic"},
    {"de", "Germany"},
    {"dj", "Djibouti"},
    {"dk", "Denmark"},
    {"dm", "Dominica"},
    {"do", "Dominican Republic"},
    {"dz", "Algeria"},
    {"ec", "Ecuador"},
    {"ee", "Estonia"},
    {"eg", "Egypt"},
    {"eh", "Western Sahara"},
    {"er", "Eritrea"},
    {"es", "Spain"},
    {"et", "Ethiopia"},
    {"fi", "Finland"},
    {"fj", "Fiji"},
    {"fk", "Falkland Islands "},
    {"fm", "Micronesia"},
    {"fo", "Faroe Islands"},
    {"fr", "France"},
    {"fx", "France, Metropolitan"},
    {"ga", "Gabon"},
    {"gb", "Great Britain (UK)"},
    {"gd", "Grenada"},
    {"ge", "Georgia"},
    {"gf", "French Guiana"},
    {"gh", "Ghana"},
    {"gi", "Gibraltar"},
    {"gl", "Greenland"},
    {"gm", "Gambia"},
    {"gn", "Guinea"},
    {"gp", "Guadeloupe"},
    {"gq", "Equatorial Guinea"},
    {"gr", "Greece"},
    {"gs", "S. Georgia and S. Sandwich Islands"},
    {"gt", "Guatemala"},
    {"gu", "Guam"},
    {"gw", "Guinea-Bissau"},
    {"gy", "Guyana"},
    {"hk", "Hong Kong"},
    {"hm", "Heard and McDonald Islands"},
    {"hn", "Honduras"},
    {"hr", "Croatia (Hrvatska)"},
    {"ht", "Haiti"},
    {"hu", "Hungary"},
    {"id", "Indonesia"},
    {"ie", "Ireland"},
    {"il", "Israel"},
    {"in", "India"},
    {"io", "British Indian Ocean Territory"},
    {"iq", "Iraq"},
    {"ir", "Iran"},
    {"is", "Iceland"},
    {"it", "Italy"},
    {"jm", "Jamaica"},
    {"jo", "Jordan"},
    {"jp", "Japan"},
    {"ke", "Kenya"},
    {"kg", "Kyrgyzstan"},
    {"kh", "Cambodia"},
    {"ki", "Kiribati"},
    {"km", "Comoros"},
    {"kn", "Saint Kitts and Nevis"},
    {"kp", "North Korea"},
    {"kr", "South Korea"},
    {"kw", "Kuwait"},
    {"ky", "Cayman Islands"},
    {"kz", "Kazakhstan"},
    {"la", "Laos"},
    {"lb", "Lebanon"},
    {"lc", "Saint Lucia"},
    {"li", "Liechtenstein"},
    {"lk", "Sri Lanka"},
    {"lr", "Liberia"},
    {"ls", "Lesotho"},
    {"lt", "Lithuania"},
    {"lu", "Luxembourg"},
    {"lv", "Latvia"},
    {"ly", "Libya"},
    {"ma", "Morocco"},
    {"mc", "Monaco"},
    {"md", "Moldova"},
    {"mg", "Madagascar"},
    {"mh", "Marshall Islands"},
    {"mk", "Macedonia"},
    {"ml", "Mali"},
    {"mm", "Myanmar"},
    {"mn", "Mongolia"},
    {"mo", "Macau"},
    {"mp", "Northern Mariana Islands"},
    {"mq", "Martinique"},
    {"mr", "Mauritania"},
    {"ms", "Montserrat"},
    {"mt", "Malta"},
    {"mu", "Mauritius"},
    {"mv", "Maldives"},
    {"mw", "Malawi"},
    {"mx", "Mexico"},
    {"my", "Malaysia"},
    {"mz", "Mozambique"},
    {"na", "Namibia"},
    {"nc", "New Caledonia"},
    {"ne", "Niger"},
    {"nf", "Norfolk Island"},
    {"ng", "Nigeria"},
    {"ni", "Nicaragua"},
    {"nl", "The Netherlands"},
    {"no", "Norway"},
    {"np", "Nepal"},
    {"nr", "Nauru"},
    {"nt", "Neutral Zone"},
    {"nu", "Niue"},
    {"nz", "New Zealand"},
    {"om", "Oman"},
    {"pa", "Panama"},
    {"pe", "Peru"},
    {"pf", "French Polynesia"},
    {"pg", "Papua New Guinea"},
    {"ph", "Philippines"},
    {"pk", "Pakistan"},
    {"pl", "Poland"},
    {"pm", "St. Pierre and Miquelon"},
    {"pn", "Pitcairn"},
    {"pr", "Puerto Rico"},
    {"pt", "Portugal"},
    {"pw", "Palau"},
    {"py", "Paraguay"},
    {"qa", "Qatar"},
    {"re", "Reunion"},
    {"ro", "Romania"},
    {"ru", "Russian Federation"},
    {"rw", "Rwanda"},
    {"sa", "Saudi Arabia"},
    {"sb", "Solomon Islands"},
    {"sc", "Seychelles"},
    {"sd", "Sudan"},
    {"se", "Sweden"},
    {"sg", "Singapore"},
    {"sh", "St. Helena"},
    {"si", "Slovenia"},
    {"sj", "Svalbard and Jan Mayen Islands"},
    {"sk", "Slovak Republic"},
    {"sl", "Sierra Leone"},
    {"sm", "San Marino"},
    {"sn", "Senegal"},
    {"so", "Somalia"},
    {"sr", "Suriname"},
    {"st", "Sao Tome and Principe"},
    {"su", "USSR (former)"},
    {"sv", "El Salvador"},
    {"sy", "Syria"},
    {"sz", "Swaziland"},
    {"tc", "Turks and Caicos Islands"},
    {"td", "Chad"},
    {"tf", "French Southern Territories"},
    {"tg", "Togo"},
    {"th", "Thailand"},
    {"tj", "Tajikistan"},
    {"tk", "Tokelau"},
    {"tm", "Turkmenistan"},
    {"tn", "Tunisia"},
    {"to", "Tonga"},
    {"tp", "East Timor"},
    {"tr", "Turkey"},
    {"tt", "Trinidad and Tobago"},
    {"tv", "Tuvalu"},
    {"tw", "Taiwan"},
    {"tz", "Tanzania"},
    {"ua", "Ukraine"},
    {"ug", "Uganda"},
    {"uk", "United Kingdom"},
    {"um", "US Minor Outlying Islands"},
    {"us", "United States"},
    {"uy", "Uruguay"},
    {"uz", "Uzbekistan"},
    {"va", "Vatican City State (Holy See)"},
    {"vc", "Saint Vincent and the Grenadines"},
    {"ve", "Venezuela"},
    {"vg", "British Virgin Islands"},
    {"vi", "U.S. Virgin Islands"},
    {"vn", "Viet Nam"},
    {"vu", "Vanuatu"},
    {"wf", "Wallis and Futuna Islands"},
    {"ws", "Samoa"},
    {"ye", "Yemen"},
    {"yt", "Mayotte"},
    {"yu", "Yugoslavia"},
    {"za", "South Africa"},
    {"zm", "Zambia"},
    {"zr", "Zaire"},
    {"zw", "Zimbabwe"},
};

// Both ends of a range are included: 599 is found in {100, 599}, 600 is not. The parameter fixes
// the length at four, so adding a range to a table means changing this type along with the
// declarations.
int InRanges(const StatusRange (&ranges)[4], int32_t code) {
  for (const StatusRange& range : ranges) {
    if (code >= range.low && code <= range.high) return 1;
  }
  return 0;
}

}  // namespace

extern "C" int IsValidStatus(int32_t code) { return InRanges(aStatusValid, code); }
extern "C" int IsErrorStatus(int32_t code) { return InRanges(aStatusError, code); }

// Takes the code as text and ends the run on null. Only the codes listed get a name; 200, though
// valid, comes back as "Undefined Code".
extern "C" const char* AliasStatus(const char* code) {
  if (code == nullptr) ExitWithError(LV_BAD_ARGUMENT "AliasStatus");
  // atoi stops at the first character that is no digit, and text without a leading number gives 0.
  // So "" and "abc" are both named "Code Not Available", just like "0".
  switch (atoi(code)) {
    case 0: return "Code Not Available";
    case 400: return "Bad Request";
    case 401: return "Access Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Access Forbidden";
    case 404: return "Document Not Found";
    case 500: return "Internal Server Error";
    case 501: return "Facility Not Implemented";
    case 502: return "Temporary Service Overload";
    case 503: return "Gateway Timeout";
    case 10060: return "Connection Timed Out";
    case 10061: return "Connection Refused by Host";
    case 10065: return "Host Unreachable";
    case 11001: return "Host Not Found";
    default: return "Undefined Code";
  }
}

// Expects the domain without its dot and in lower case, as no letters are converted. Null is
// accepted here, unlike in AliasStatus, and counts as an unknown network.
extern "C" const char* AliasNet(const char* tld) {
  if (tld == nullptr) return "Unknown NetWork";
  // Has to precede the first-letter test below, which would turn this text away for its capital U.
  if (strcmp(tld, "Unresolved Address") == 0) return "Unresolved Address";
  static const Country kGeneric[] = {{"com", "US Commercial"}, {"edu", "US Educational"},
                                     {"gov", "US Government"}, {"mil", "US Military"},
                                     {"net", "Network"},       {"int", "International"}};
  for (const Country& generic : kGeneric) {
    // Three characters are compared, so longer text beginning with "com" matches too. A shorter
    // "co" does not, because its end differs from the "m", and it goes on to the country table to
    // become "Colombia".
    if (strncmp(tld, generic.code, 3) == 0) return generic.name;
  }
  // These three are compared in full, unlike the generic codes above: "orgs" is not taken for
  // "org".
  if (strcmp(tld, "org") == 0) return "Not-for-Profit Organization";
  if (strcmp(tld, "arpa") == 0) return "Old style Arpanet";
  if (strcmp(tld, "nato") == 0) return "Nato field";
  // Turns away empty text, digits and capitals before the scan. Letter x can go as well, since no
  // code in the country table starts with it; adding one that does would need a change here.
  if (tld[0] < 'a' || tld[0] > 'z' || tld[0] == 'x') return "Unknown NetWork";
  // Must stay behind the checks above, because two letters decide: "net" would come out as
  // "Niger", "int" as "India", "arpa" as "Argentina" and "nato" as "Namibia". The scan is linear
  // and the first match wins, so the table's alphabetical order is not needed for the result.
  for (const Country& country : kCountries) {
    // Reading the second character is within bounds even for one-letter text: it is then the
    // closing null, which equals no code's second letter.
    if (country.code[0] == tld[0] && country.code[1] == tld[1]) return country.name;
  }
  // Reached by text that starts with a letter from a to z but has no country, such as "qq". The
  // spelling differs from the "Unknown NetWork" above, so a string comparison tells the two
  // results apart.
  return "Unknown Network";
}

// Worked out from the array's size, so it follows when rows are added or removed. The table has no
// closing marker row; a row of nulls would be counted and would also break the scan in AliasNet.
extern "C" int CountryCount(void) {
  return static_cast<int>(sizeof kCountries / sizeof kCountries[0]);
}
