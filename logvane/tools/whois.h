// lvwhois: asks whois servers chosen by a query's top-level code and writes the answers as a
// CGI page with a form for the next query.
#ifndef LOGVANE_TOOLS_WHOIS_H_
#define LOGVANE_TOOLS_WHOIS_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HTab;

// PerlConfig settings of the tool beyond the page's: the server asked when no server record
// applies ("host" or "host:port"), the connect and receive time-outs in seconds, and whether
// a typed host may name any port (else only 43 and the ports Whois.conf names).
#define WHOIS_DEFAULT_SERVER_KEY "WhoisDefaultServer"
#define WHOIS_DEFAULT_SERVER "whois.iana.org"
#define WHOIS_CONNECT_TIMEOUT_KEY "WhoisConnectTimeout"
#define WHOIS_RECEIVE_TIMEOUT_KEY "WhoisReceiveTimeout"
#define WHOIS_ANY_PORT_KEY "WhoisAllowAnyPort"
// The receive time-out bounds one server's whole answer, not each read. The answer's size is
// bounded too (bytes; values outside WHOIS_PIECE_SIZE..WHOIS_MAX_ANSWER_LIMIT keep the
// default): real answers are a few kilobytes, and the page shows all of it.
#define WHOIS_MAX_ANSWER_KEY "WhoisMaxAnswer"
#define WHOIS_MAX_ANSWER_DEFAULT 262144L
#define WHOIS_MAX_ANSWER_LIMIT 67108864L

#define WHOIS_PORT 43
#define WHOIS_QUERY_MAX 2047
#define WHOIS_PIECE_SIZE 1023

// 1 when query is digits and '*' with exactly three '.'.
int IsNumerical(const char* query);
// 1 when a line of piece, after leading blanks and '%' characters, begins with a refusal
// phrase ("no match", "no entries", "error", "no entry", "no domain", any case).
int CheckWhoisResponse(const char* piece);
// Shortens a query that found nothing, in place: 1 when there is a shorter query to try.
int ShortenWhoisQuery(char* query);
// The report anchor of a category.
const char* GetAnchorName(const char* category);

// The whole program (after the program chose its error output). Answers the exit status.
int WhoisMain(int argc, char** argv);

// What the program supplies to the common layer.
void WhoisCleanUp(int aborted);
FILE* WhoisCreateTmpFile(const char* extension);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_TOOLS_WHOIS_H_
