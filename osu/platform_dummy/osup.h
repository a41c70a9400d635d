#ifndef OSUP_H
#define OSUP_H

/* osu internals, shared between its parts; tests reach them through qarn_osu_internal. */

#include "osu.h"

/* Start-up failures of osu: a diagnostic on the error channel, then the process ends. */
[[noreturn]] void osup_fatal(const char *location, const char *function, const char *message);

/* Another path chosen by the platform, or NULL. */
const char *osup_config_file_path_hook(void);

/* Start-up, shutdown and hooks. */
typedef void (*osu_unload_hook_fn)(void *user_data);

void osup_load_constructor(void);
void osup_unload_destructor(void);
void osup_init_once(void);
void osup_term_once(void);
void osup_startup(void);
void osup_init_unload_hooks(void);
void osup_run_unload_hooks(void);
/* Hooks run at unload, the last registered first; 0 on success. */
int osup_register_unload_hook(osu_unload_hook_fn hook, void *user_data);

typedef void (*osu_tls_callback_fn)(void *value);
void osup_tls_destructor(void *value);
void osup_tls_term(void);

#endif
