/* Lazy start-up of cdbg, its failure state and its end of the process. */

#include "cdbgp.h"
#include "osu.h"

namespace
{
// Starts cdbg once, on the first call that needs it, and stops the process on request. cdbgp_init
// is the gate: one static mutex is held for the whole start-up, and a second, held briefly, guards
// the record of which thread is starting it. A failed start is taken down again and leaves this
// flag at 0, so the next call tries anew.
int initialised; /* read and set atomically */
/* Guarded by static mutex 2. */
bool initialising;
pthread_t initialiser;

cdbgp_failure_state failure_state;

bool is_initialiser(void)
{
    pthread_mutex_lock(osu_static_mutex(OSU_STATIC_MUTEX_CDBG_STATE));
    // The id is left over from the last start-up, so it counts only while initialising is true.
    const bool same = initialising && pthread_equal(initialiser, pthread_self());
    pthread_mutex_unlock(osu_static_mutex(OSU_STATIC_MUTEX_CDBG_STATE));
    return same;
}

void set_initialiser(bool active)
{
    pthread_mutex_lock(osu_static_mutex(OSU_STATIC_MUTEX_CDBG_STATE));
    initialising = active;
    initialiser = pthread_self();
    pthread_mutex_unlock(osu_static_mutex(OSU_STATIC_MUTEX_CDBG_STATE));
}

// The settings come first because the permissions are read from them. A failure takes down the
// parts already started, in reverse order.
int start_parts(void)
{
    int status = cdbgp_env_init();
    if (status != CDBGP_OK)
    {
        return status;
    }
    status = cdbgp_control_init();
    if (status != CDBGP_OK)
    {
        cdbgp_env_term();
        return status;
    }
    status = cdbgp_print_init();
    if (status != CDBGP_OK)
    {
        cdbgp_control_term();
        cdbgp_env_term();
        return status;
    }
    status = cdbgp_failure_init();
    if (status != CDBGP_OK)
    {
        cdbgp_print_term();
        cdbgp_control_term();
        cdbgp_env_term();
    }
    return status;
}
} // namespace

int cdbgp_init(void)
{
    if (__atomic_load_n(&initialised, __ATOMIC_ACQUIRE))
    {
        return CDBGP_OK;
    }
    /* A print or lookup made from inside the start-up returns without effect. */
    if (is_initialiser())
    {
        return CDBGP_FAILED;
    }
    pthread_mutex_lock(osu_static_mutex(OSU_STATIC_MUTEX_CDBG_INIT));
    set_initialiser(true);
    int status = CDBGP_OK;
    // Another thread may have finished the start-up while this one waited for the mutex.
    if (!__atomic_load_n(&initialised, __ATOMIC_ACQUIRE))
    {
        status = start_parts();
        if (status == CDBGP_OK)
        {
            // Pairs with the acquire loads, so a thread that reads 1 also sees the parts set up.
            __atomic_store_n(&initialised, 1, __ATOMIC_RELEASE);
        }
    }
    set_initialiser(false);
    pthread_mutex_unlock(osu_static_mutex(OSU_STATIC_MUTEX_CDBG_INIT));
    return status;
}

int cdbgp_failure_init(void)
{
    if (pthread_mutex_init(&failure_state.mutex, NULL) != 0)
    {
        return CDBGP_FAILED;
    }
    failure_state.count = 0;
    failure_state.first = -1;
    failure_state.second = -1;
    failure_state.raised = 0;
    return CDBGP_OK;
}

void cdbgp_failure_term(void)
{
    pthread_mutex_destroy(&failure_state.mutex);
}

void cdbgp_abort(void)
{
    osu_abort();
}
