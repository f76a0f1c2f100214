// The whois tool's own fatal exit: an HTML error page on standard output, or the run's .err file.
#ifndef LOGVANE_TOOLS_WHOIS_ERROR_H_
#define LOGVANE_TOOLS_WHOIS_ERROR_H_

#ifdef __cplusplus
extern "C" {
#endif

// Fatal errors write a complete HTML error page on standard output.
void SetErrorHTML(void);
// Fatal errors write their message into the run's .err file.
void SetErrorFile(void);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_TOOLS_WHOIS_ERROR_H_
