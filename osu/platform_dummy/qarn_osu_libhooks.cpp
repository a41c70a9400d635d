/* Process start-up and unload hooks of osu. */

#include "osu.h"
#include "osup.h"

#include <stdlib.h>

namespace
{
// Hooks are heap-allocated entries on one mutex-guarded list, appended at registration and run
// once, in reverse, at unload. Both ends go through pthread_once, so the loader's calls and direct
// calls together do the work a single time. Registration succeeds only while hook_mutex_ready is
// set, between start-up and the end of the unload run.
struct unload_hook
{
    cutils_dlist_node node; /* first: a node is its hook */
    osu_unload_hook_fn hook;
    void *user_data;
};

pthread_once_t init_control = PTHREAD_ONCE_INIT;
pthread_once_t term_control = PTHREAD_ONCE_INIT;
cutils_dlist hooks;
pthread_mutex_t hook_mutex;
bool hook_mutex_ready;
} // namespace

void osup_init_once(void)
{
    pthread_once(&init_control, osup_init_unload_hooks);
}

void osup_term_once(void)
{
    pthread_once(&term_control, osup_run_unload_hooks);
}

void osup_init_unload_hooks(void)
{
    osup_startup();
    cutils_dlist_init(&hooks);
    if (pthread_mutex_init(&hook_mutex, NULL) != 0)
    {
        osup_fatal("In file: ../osu/platform_dummy/qarn_osu_libhooks  line: 85", "osup_init_unload_hooks",
                   "Failed to init unload hook mutexes");
    }
    hook_mutex_ready = true;
}

int osup_register_unload_hook(osu_unload_hook_fn hook, void *user_data)
{
    unload_hook *entry = static_cast<unload_hook *>(malloc(sizeof(unload_hook)));
    // One exit serves both failures, since free accepts NULL.
    if (entry == NULL || !hook_mutex_ready)
    {
        free(entry);
        return 1;
    }
    entry->hook = hook;
    entry->user_data = user_data;
    pthread_mutex_lock(&hook_mutex);
    cutils_dlist_push_back(&hooks, &entry->node);
    pthread_mutex_unlock(&hook_mutex);
    return 0;
}

void osup_run_unload_hooks(void)
{
    if (hook_mutex_ready)
    {
        cutils_dlist taken;
        cutils_dlist_init(&taken);
        pthread_mutex_lock(&hook_mutex);
        // Entries move to a local list under the mutex and run after it is released, so a hook
        // that registers another does not deadlock.
        cutils_dlist_node *node = hooks.first;
        while (node != NULL)
        {
            cutils_dlist_node *next = cutils_dlist_remove_and_next(&hooks, node);
            cutils_dlist_push_back(&taken, node);
            node = next;
        }
        pthread_mutex_unlock(&hook_mutex);

        // Hooks registered as A, B, C run as C, B, A.
        for (node = taken.last; node != NULL;)
        {
            unload_hook *entry = reinterpret_cast<unload_hook *>(node);
            // Steps on before the entry that contains the node is freed.
            node = cutils_dlist_remove_and_prev(&taken, node);
            entry->hook(entry->user_data);
            free(entry);
        }
        hook_mutex_ready = false;
        pthread_mutex_destroy(&hook_mutex);
    }
    // Comes last, so the thread-local key still exists while hooks run.
    osup_tls_term();
}
