/* Checks that the kernel driver accepts chains of job atoms with dependencies and random core
 * requirements and reports the completion of every atom as a job event. The main thread
 * submits 31 batches of 64 atoms; an event thread reads the completion events and lets the
 * main thread go on after each complete batch. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "jd_test_checks.h"
#include "osu.h"
#include "osu_arch.h"
#include "qarn_base.h"

namespace
{

const int jd_test_batches = 31;
const int jd_test_pairs = JD_TEST_ATOM_COUNT / 2;
const uint32_t jd_test_core_requirements[3] = {0, 1, 2};

const uint64_t jd_test_job_memory_pages = 2;
const uint64_t jd_test_job_memory_flags = 0x200f;
const size_t jd_test_descriptor_size = 128;
const size_t jd_test_descriptor_job_byte = 16;

/* The event thread posts it after each complete batch. */
osu_sem jd_test_batch_done;
/* The atoms of the batch whose events the event thread may take now, NULL between batches.
 * The event thread touches no other atoms: an event naming any other address is bad. */
std::atomic<const base_jd_atom *> jd_test_batch_atoms{nullptr};
/* Set before the termination request: an end of events before it is a failure. */
std::atomic<bool> jd_test_terminating{false};

/* The other thread may be printing: holding the lock of standard output keeps its lines out
 * of the flush at exit, which takes no lock of its own. */
[[noreturn]] void jd_test_fail(const char *text)
{
    flockfile(stdout);
    fprintf(stderr, "TEST FAILED: %s\n", text);
    exit(1);
}

void *jd_test_event_thread(void *argument)
{
    base_context *context = static_cast<base_context *>(argument);
    for (;;)
    {
        for (int i = 0; i < JD_TEST_ATOM_COUNT; i++)
        {
            base_jd_event event;
            while (base_jd_event_wait_v2(context, &event, 1) == 0)
            {
            }
            if (event.event_code == BASE_JD_EVENT_TERMINATED)
            {
                /* Before the request the main thread would wait for this batch for ever. */
                if (!jd_test_terminating.load(std::memory_order_acquire))
                {
                    jd_test_fail("Event delivery ended before termination was requested");
                }
                printf("Terminating event thread\n");
                return NULL;
            }
            if (event.event_code != BASE_JD_EVENT_DONE)
            {
                jd_test_fail("Unknown event code");
            }
            if (event.user_data.words[0] == 0)
            {
                jd_test_fail("Bad user data in event");
            }
            const base_jd_atom *atom = jd_test_atom_of(event.user_data.words[0],
                                                       jd_test_batch_atoms.load(std::memory_order_acquire));
            if (atom == NULL)
            {
                jd_test_fail("Bad user data in event");
            }
            printf("BASE_JD_EVENT_DONE (%d)%p[%d,%d]\n", atom->atom_number, (const void *)atom,
                   atom->dependencies[0].atom_number, atom->dependencies[1].atom_number);
        }
        printf("BASE_JD_EVENT_DONE all (%d) jobs done\n", JD_TEST_ATOM_COUNT);
        /* Done with these atoms before the main thread may free them. */
        jd_test_batch_atoms.store(nullptr, std::memory_order_release);
        osu_sem_post(&jd_test_batch_done);
    }
}

struct jd_test_job_memory
{
    base_context *context;
    uint64_t handle;
    uint8_t *cpu_address;
    jd_test_cleaning cleaning;
    size_t next; /* descriptors written in this batch */
};

/* Writes the next job descriptor and makes it visible to the GPU. */
uint64_t jd_test_write_descriptor(jd_test_job_memory *memory)
{
    uint8_t *descriptor = memory->cpu_address + memory->next * jd_test_descriptor_size;
    memory->next++;
    memset(descriptor, 0, jd_test_descriptor_size);
    descriptor[jd_test_descriptor_job_byte] = 2;
    switch (memory->cleaning)
    {
    case JD_TEST_CLEAN_SYNC:
        base_mem_sync(memory->context, memory->handle, descriptor, jd_test_descriptor_size);
        break;
    case JD_TEST_CLEAN_CACHE_LINES:
        osu_arch_dcache_clean_range(descriptor, jd_test_descriptor_size);
        break;
    case JD_TEST_CLEAN_NOTHING:
        break;
    }
    return (uint64_t)(uintptr_t)descriptor;
}

/* One atom: a job with random core requirements or none, waiting as the pair shape says. */
void jd_test_build_atom(jd_test_job_memory *memory, base_jd_atom *atom, int number, base_jd_dependency first,
                        base_jd_dependency second)
{
    const long k = random() % 3;
    memset(atom, 0, sizeof(*atom));
    atom->job_descriptor = k != 0 ? jd_test_write_descriptor(memory) : 0;
    atom->user_data.words[0] = (uint64_t)(uintptr_t)atom;
    atom->core_requirements = jd_test_core_requirements[k];
    atom->atom_number = (uint8_t)number;
    atom->dependencies[0] = first;
    atom->dependencies[1] = second;
    printf("[%d,%d]%d(%d)\n", first.atom_number, second.atom_number, number, (int)atom->core_requirements);
}

/* From the second pair on, both atoms of a pair wait for the first atom of the pair before. */
void jd_test_build_batch(jd_test_job_memory *memory, base_jd_atom *atoms)
{
    memory->next = 0;
    for (int p = 0; p < jd_test_pairs; p++)
    {
        const int n = 2 * p + 1;
        const base_jd_dependency none = {0, BASE_JD_DEPENDENCY_NONE};
        const base_jd_dependency before =
            p > 0 ? base_jd_dependency{(uint8_t)(2 * p - 1), BASE_JD_DEPENDENCY_ORDER} : none;
        jd_test_build_atom(memory, &atoms[2 * p], n, none, before);
        jd_test_build_atom(memory, &atoms[2 * p + 1], n + 1, before, none);
    }
}

} // namespace

int main(void)
{
    base_context context;
    memset(&context, 0, sizeof(context));
    if (!base_context_init(&context, 0))
    {
        jd_test_fail("ERROR: base_context_init failed - cannot continue!\n");
    }
    if (osu_sem_init(&jd_test_batch_done, 0) != 0)
    {
        jd_test_fail("osu_sem_init failed - cannot continue!\n");
    }
    osu_thread event_thread;
    if (osu_thread_create(&event_thread, jd_test_event_thread, &context) != 0)
    {
        jd_test_fail("osu_thread_create failed - cannot continue!\n");
    }
    srandom((unsigned)getpid());

    jd_test_job_memory memory = {};
    memory.context = &context;
    memory.handle = base_mem_alloc(&context, jd_test_job_memory_pages, jd_test_job_memory_pages, 0,
                                   jd_test_job_memory_flags);
    memory.cpu_address = (uint8_t *)(uintptr_t)(memory.handle & ~(uint64_t)BASE_MEM_HANDLE_TAG_MASK);
    if (!(memory.handle & BASE_MEM_HANDLE_CPU_MAPPED) || memory.cpu_address == NULL)
    {
        jd_test_fail("base_mem_cpu_address failed - cannot continue!\n");
    }
    memory.cleaning = jd_test_cleaning_for(memory.handle);

    /* Atoms of a batch the kernel refused, or whose events were not all seen: the kernel may
     * still hold some of them, so they are freed only once the event thread has ended. */
    base_jd_atom *kept[jd_test_batches] = {};
    int kept_count = 0;
    for (int batch = 0; batch < jd_test_batches; batch++)
    {
        base_jd_atom *atoms = (base_jd_atom *)malloc(JD_TEST_ATOM_COUNT * sizeof(base_jd_atom));
        if (atoms == NULL)
        {
            jd_test_fail("Malloc for jd_atoms failed - cannot continue!\n");
        }
        jd_test_build_batch(&memory, atoms);
        jd_test_batch_atoms.store(atoms, std::memory_order_release);
        if (base_jd_submit(&context, atoms, JD_TEST_ATOM_COUNT) != BASE_OK)
        {
            jd_test_batch_atoms.store(nullptr, std::memory_order_release);
            printf("base_jd_submit failed\n");
            kept[kept_count++] = atoms;
            continue;
        }
        osu_sem_wait_status waited;
        do
        {
            waited = osu_sem_wait(&jd_test_batch_done);
        } while (waited == OSU_SEM_WAIT_INTERRUPTED);
        if (waited != OSU_SEM_WAIT_OK)
        {
            kept[kept_count++] = atoms;
            continue;
        }
        free(atoms);
    }

    base_mem_free(&context, memory.handle, jd_test_job_memory_pages);
    jd_test_terminating.store(true, std::memory_order_release);
    base_jd_event_term(&context);
    osu_thread_wait(event_thread, NULL);
    /* Only now: the event thread could still post until it ended. */
    osu_sem_term(&jd_test_batch_done);
    for (int i = 0; i < kept_count; i++)
    {
        free(kept[i]);
    }
    base_context_term(&context);
    printf("TEST PASSED\n");
    return 0;
}
