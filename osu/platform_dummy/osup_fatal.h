#ifndef OSUP_FATAL_H
#define OSUP_FATAL_H

/* Start-up failures of osu: a diagnostic on the error channel, then the process ends. */
[[noreturn]] void osup_fatal(const char *location, const char *function, const char *message);

#endif
