/* Jobs, events, GPU memory and time information on an open context, on the simulated GPU
 * driver. */
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include "osu_arch.h"
#include "qarn_base_test_support.h"
#include "qarn_test_capture.h"

namespace
{

/* A context on the default device, created after the test has set its knobs. */
class BaseRequests : public BaseOnSimulatedDriver
{
  protected:
    // Kept out of SetUp so that a test can set the driver's knobs first. A failed assertion
    // returns from here with created still false, so TearDown does not terminate a context that
    // was never set up.
    void create()
    {
        memset(&context, 0, sizeof(context));
        ASSERT_TRUE(base_context_init(&context, 0));
        created = true;
    }
    // The context has to be terminated before the leftovers are counted, otherwise its own
    // descriptor and mapping would be reported. The base class clears the knobs last.
    void TearDown() override
    {
        if (created)
        {
            base_context_term(&context);
        }
        expect_nothing_left();
        BaseOnSimulatedDriver::TearDown();
    }
    base_context context;
    bool created = false;
};

// Fills every byte with 0xee, so that a field the call did not write can be told from one it did.
base_time_info filled_time_info()
{
    base_time_info info;
    memset(&info, 0xee, sizeof(info));
    return info;
}

TEST_F(BaseRequests, TimeFromTheKernelCopiesOnlyWhatWasAsked)
{
    create();
    base_time_info info = filled_time_info();
    const uint64_t before = osu_arch_counter_read();
    // Bit 30 sends the request to the kernel and the low bits choose the fields: 1 for sec and
    // nsec, 2 for the timestamp, 4 for the cycle counter. Here only the timestamp may change.
    ASSERT_EQ(base_time_info_get(&context, 0x40000002, &info), BASE_OK);
    const uint64_t after = osu_arch_counter_read();
    EXPECT_GE(info.gpu_timestamp, before);
    EXPECT_LE(info.gpu_timestamp, after);
    EXPECT_EQ(info.sec, 0xeeeeeeeeeeeeeeeeull);
    EXPECT_EQ(info.nsec, 0xeeeeeeeeu);
    EXPECT_EQ(info.gpu_cycles, 0xeeeeeeeeeeeeeeeeull);

    info = filled_time_info();
    ASSERT_EQ(base_time_info_get(&context, 0x40000007, &info), BASE_OK);
    EXPECT_NE(info.sec, 0xeeeeeeeeeeeeeeeeull);
    EXPECT_LT(info.nsec, 1000000000u);
    EXPECT_NE(info.gpu_cycles, 0xeeeeeeeeeeeeeeeeull);
    EXPECT_EQ(new_violations(), 0u) << "the kernel must only see flags 0 to 7";
}

TEST_F(BaseRequests, TimeOnTheCpuSide)
{
    setenv("QHOST_GPU0_FAIL", "time", 1); /* the kernel is not asked */
    create();
    base_time_info info = filled_time_info();
    const uint64_t before = osu_arch_counter_read();
    // Without bit 30 the request is answered from the CPU's own counter, so it succeeds although
    // the driver's time request is set to fail.
    ASSERT_EQ(base_time_info_get(&context, 2, &info), BASE_OK);
    EXPECT_GE(info.gpu_timestamp, before);
    EXPECT_LE(info.gpu_timestamp, osu_arch_counter_read());
    EXPECT_EQ(info.sec, 0xeeeeeeeeeeeeeeeeull);

    info = filled_time_info();
    EXPECT_EQ(base_time_info_get(&context, 4, &info), BASE_OK);
    EXPECT_EQ(info.gpu_cycles, 0xeeeeeeeeeeeeeeeeull) << "the CPU does not answer the cycle counter";

    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    ASSERT_EQ(base_time_info_get(&context, 1, &info), BASE_OK);
    EXPECT_GE(info.sec, (uint64_t)now.tv_sec);
    // One second of slack, since the clock may pass a second boundary between the two readings.
    EXPECT_LE(info.sec, (uint64_t)now.tv_sec + 1);

    // The first two ask for no field at all. Bit 31 is refused even beside valid bits, as in
    // 0xC0000002, and so is bit 3.
    for (uint32_t flags : {0u, 0x40000000u, 0xC0000002u, 0x80000000u, 8u})
    {
        EXPECT_EQ(base_time_info_get(&context, flags, &info), BASE_ERROR_FAILURE) << std::hex << flags;
    }
}

TEST_F(BaseRequests, KernelErrorsMapToStatusCodes)
{
    const struct
    {
        const char *fail;
        int status;
    } cases[] = {{"time:EBUSY", BASE_ERROR_BUSY}, {"time:ENOMEM", BASE_ERROR_OUT_OF_MEMORY}, {"time:EIO", 3}};
    for (const auto &c : cases)
    {
        // The knob is set before each context is opened, which is why every case uses a local
        // context instead of the fixture's.
        setenv("QHOST_GPU0_FAIL", c.fail, 1);
        base_context local;
        memset(&local, 0, sizeof(local));
        ASSERT_TRUE(base_context_init(&local, 0));
        base_time_info info = filled_time_info();
        EXPECT_EQ(base_time_info_get(&local, 0x40000002, &info), c.status) << c.fail;
        // A failed request leaves the caller's structure untouched.
        EXPECT_EQ(info.gpu_timestamp, 0xeeeeeeeeeeeeeeeeull);
        base_context_term(&local);
    }
}

TEST_F(BaseRequests, AllocationMappedIntoTheCpu)
{
    create();
    // Two pages; flag 0x2000 is what makes this a CPU mapping, compared with the GPU-only request
    // 0xf in the next test.
    const uint64_t handle = base_mem_alloc(&context, 2, 2, 0, 0x200f);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(handle & 0x80e, 0x80eu);
    EXPECT_EQ(handle & 0x30, 0x30u) << "CPU read and write granted";
    EXPECT_EQ(handle & 0x1c0, 0u);
    // The handle is a page-aligned address with tags in its low 12 bits, so they must be masked
    // off before it is used as a pointer.
    uint8_t *cpu = reinterpret_cast<uint8_t *>(handle & ~0xfffull);
    cpu[0] = 1;
    // The last byte of the two pages: 2 * 4096 - 1.
    cpu[8191] = 2;
    EXPECT_EQ(qhost_gpu_query().memory_mapped, 1u);

    EXPECT_EQ(base_mem_sync(&context, handle, cpu + 128, 128), BASE_OK);
    // Offset 8192 is the first byte past the mapping. The driver counts this request as the one
    // violation expected at the end.
    EXPECT_EQ(base_mem_sync(&context, handle, cpu + 8192, 128), BASE_ERROR_FAILURE);

    /* Freeing only unmaps; the driver then lets the memory go. */
    EXPECT_EQ(base_mem_free(&context, handle, 2), 0);
    EXPECT_EQ(qhost_gpu_query().allocations, 0u);
    EXPECT_EQ(new_violations(), 1u) << "only the sync outside the mapping";
}

TEST_F(BaseRequests, GpuOnlyAllocationIsFreedByRequest)
{
    create();
    const uint64_t handle = base_mem_alloc(&context, 4, 1, 0, 0xf);
    ASSERT_NE(handle, 0u);
    // A mapped allocation with the same low flags gives 0x83e. The missing 0x2 and 0x8 mark this
    // one as not mapped into the CPU.
    EXPECT_EQ(handle & 0xfff, 0x834u);
    EXPECT_EQ(qhost_gpu_query().allocations, 1u);
    // With no CPU mapping to remove, the memory goes back by a request to the driver, which is why
    // a second free can report failure.
    EXPECT_EQ(base_mem_free(&context, handle, 4), BASE_OK);
    EXPECT_EQ(qhost_gpu_query().allocations, 0u);
    EXPECT_EQ(base_mem_free(&context, handle, 4), BASE_ERROR_FAILURE) << "freed twice";
}

TEST_F(BaseRequests, GrantedFlagsGiveTags)
{
    // Each grant value is added to the flags the driver reports back, and the tags must follow
    // what was granted, not what was asked. 0x400 and 0x8000 both lead to tag 0x40.
    const struct
    {
        const char *grant;
        uint64_t tags;
    } cases[] = {{"0x400", 0x40}, {"0x8000", 0x40}, {"0x1000", 0x100}, {"0x10000000", 0x80}, {"0x0", 0}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.grant);
        setenv("QHOST_GPU0_GRANT_ADD", c.grant, 1);
        base_context local;
        memset(&local, 0, sizeof(local));
        ASSERT_TRUE(base_context_init(&local, 0));
        const uint64_t gpu_only = base_mem_alloc(&local, 1, 1, 0, 0x5);
        // Flags 0x5 have bit 0 but not bit 1, so tag 0x10 appears without 0x20. The mapped request
        // below has both bits and gets 0x30.
        EXPECT_EQ(gpu_only & 0xfff, 0x804u | 0x10u | c.tags);
        const uint64_t mapped = base_mem_alloc(&local, 1, 1, 0, 0x2003);
        EXPECT_EQ(mapped & 0xfff, 0x80eu | 0x30u | c.tags);
        EXPECT_EQ(base_mem_free(&local, gpu_only, 1), BASE_OK);
        EXPECT_EQ(base_mem_free(&local, mapped, 1), 0);
        base_context_term(&local);
    }
}

TEST_F(BaseRequests, KernelFlagsOfAnAllocation)
{
    EXPECT_EQ(basep_mem_flags_to_kernel(0x10), 0x14u);
    // Bits 31, 30 and 14 are removed: 0xC000400f becomes 0xf.
    EXPECT_EQ(basep_mem_flags_to_kernel(0xC000400full), 0xfu);
    EXPECT_EQ(basep_mem_flags_to_kernel(0x200f), 0x200fu);
    create();
    /* The driver grants what it is sent: bit 4 brings bit 2. */
    const uint64_t handle = base_mem_alloc(&context, 1, 1, 0, 0x4011);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(handle & 0x30, 0x10u);
    EXPECT_EQ(new_violations(), 0u) << "bit 14 must not reach the kernel";
    EXPECT_EQ(base_mem_free(&context, handle, 1), BASE_OK);
}

TEST_F(BaseRequests, FailedAllocationsGiveZero)
{
    setenv("QHOST_GPU0_FAIL", "map_memory", 1);
    create();
    // The allocation itself succeeds here and only the mapping fails, so the memory must be given
    // back before 0 is returned.
    EXPECT_EQ(base_mem_alloc(&context, 2, 2, 0, 0x200f), 0u);
    EXPECT_EQ(qhost_gpu_query().allocations, 0u) << "a failed mapping is undone by the free request";
    EXPECT_EQ(base_mem_alloc(&context, 0, 0, 0, 0xf), 0u);
    EXPECT_EQ(base_mem_alloc(&context, 2, 2, 0, 0x1000f), 0u) << "no shareable descriptor on this platform";
    int fd = 3;
    EXPECT_EQ(base_mem_import(&context, 2, &fd, 0, 0, nullptr), 0u) << "the driver imports nothing";
    EXPECT_EQ(qhost_gpu_query().allocations, 0u);
}

TEST_F(BaseRequests, SubmittedAtomsComeBackAsEvents)
{
    create();
    base_jd_atom atoms[3] = {};
    for (int i = 0; i < 3; i++)
    {
        atoms[i].atom_number = (uint8_t)(i + 1);
        atoms[i].user_data.words[0] = (uint64_t)(uintptr_t)&atoms[i];
    }
    // Atom number 2 waits for atom number 1 through its second dependency slot. The other slots
    // stay zero.
    atoms[1].dependencies[1] = {1, BASE_JD_DEPENDENCY_ORDER};
    ASSERT_EQ(base_jd_submit(&context, atoms, 3), BASE_OK);
    base_jd_event events[8] = {};
    uint32_t got = 0;
    // One wait may return fewer events than there is room for, or none, so the loop collects them
    // behind those already received.
    while (got < 3)
    {
        got += base_jd_event_wait_v2(&context, events + got, 8 - got);
    }
    EXPECT_EQ(got, 3u);
    // Still 1 after three events, so this field is not a count of events.
    EXPECT_EQ(context.events_read, 1u);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(events[i].event_code, BASE_JD_EVENT_DONE);
        EXPECT_EQ(events[i].user_data.words[0], (uint64_t)(uintptr_t)&atoms[i]);
    }

    EXPECT_EQ(base_jd_event_term(&context), BASE_OK);
    EXPECT_EQ(context.terminating, 1u);
    ASSERT_EQ(base_jd_event_wait_v2(&context, events, 8), 1u);
    EXPECT_EQ(events[0].event_code, BASE_JD_EVENT_TERMINATED);
    EXPECT_EQ(new_violations(), 0u);

    // A context without a descriptor gives no events at all, not even the terminating one. The
    // descriptor is put back because TearDown still has to close it.
    const int fd = context.device.fd;
    context.device.fd = -1;
    EXPECT_EQ(base_jd_event_wait_v2(&context, events, 8), 0u);
    context.device.fd = fd;
}

// Shared by the test and its event thread. The thread alone changes the two results, and the test
// reads them only after joining it; until then the semaphore is the signal between them.
struct event_counter
{
    base_context *context;
    sem_t batch_done;
    unsigned done = 0;
    bool bad_user_data = false;
};

// Runs until the terminating event arrives, so the test must request termination before it joins
// this thread.
void *count_events(void *argument)
{
    event_counter *counter = static_cast<event_counter *>(argument);
    for (;;)
    {
        base_jd_event event = {};
        if (base_jd_event_wait_v2(counter->context, &event, 1) == 0)
        {
            continue;
        }
        if (event.event_code == BASE_JD_EVENT_TERMINATED)
        {
            return nullptr;
        }
        // The pointer is only compared with null and never followed, so the atom need not outlive
        // its event.
        const base_jd_atom *atom =
            reinterpret_cast<const base_jd_atom *>((uintptr_t)event.user_data.words[0]);
        counter->bad_user_data |= event.event_code != BASE_JD_EVENT_DONE || atom == nullptr;
        // Posts once per 64 events, which is the size of one batch: eight posts for the whole
        // test.
        if (++counter->done % 64 == 0)
        {
            sem_post(&counter->batch_done);
        }
    }
}

/* False when the batch is not seen in 30 s. */
bool wait_for_batch(sem_t *batch_done)
{
    struct timespec deadline;
    // sem_timedwait takes an absolute CLOCK_REALTIME time. It is computed once, so a wait
    // restarted after a signal does not get another 30 seconds.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 30;
    int waited;
    while ((waited = sem_timedwait(batch_done, &deadline)) != 0 && errno == EINTR)
    {
    }
    return waited == 0;
}

TEST_F(BaseRequests, EventThreadSeesEveryBatch)
{
    create();
    const uint64_t memory = base_mem_alloc(&context, 2, 2, 0, 0x200f);
    // Tag 0x2 is present only on an allocation mapped into the CPU. Without it the masked handle
    // could not serve as the address of the descriptors.
    ASSERT_NE(memory & 0x2, 0u);
    uint8_t *descriptors = reinterpret_cast<uint8_t *>(memory & ~0xfffull);
    event_counter counter;
    counter.context = &context;
    ASSERT_EQ(sem_init(&counter.batch_done, 0, 0), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, count_events, &counter), 0);
    for (int batch = 0; batch < 8; batch++)
    {
        std::vector<base_jd_atom> atoms(64);
        for (int p = 0; p < 32; p++)
        {
            for (int second = 0; second < 2; second++)
            {
                // Atoms come in 32 pairs. For p = 3 they are elements 6 and 7, numbers 7 and 8,
                // with descriptors at 768 and 896. The 64 descriptors of 128 bytes fill the two
                // pages exactly.
                base_jd_atom &atom = atoms[2 * p + second];
                atom.atom_number = (uint8_t)(2 * p + 1 + second);
                atom.user_data.words[0] = (uint64_t)(uintptr_t)&atom;
                atom.job_descriptor = (uint64_t)(uintptr_t)(descriptors + 128 * (2 * p + second));
                if (p > 0)
                {
                    // Both atoms of a pair wait for the first atom of the pair before, number 5
                    // when p = 3. The first uses slot 1 and the second slot 0, so both slots are
                    // exercised.
                    atom.dependencies[second == 0 ? 1 : 0] = {(uint8_t)(2 * p - 1), BASE_JD_DEPENDENCY_ORDER};
                }
            }
        }
        if (base_jd_submit(&context, atoms.data(), 64) != BASE_OK)
        {
            // Records the failure and leaves the loop instead of asserting: an early return would
            // destroy the counter and semaphore while the event thread still uses them.
            ADD_FAILURE() << "batch " << batch << " was not submitted";
            break;
        }
        // Waiting here lets the next batch reuse atom numbers 1 to 64 and keeps the atoms alive
        // until all their events have come.
        if (!wait_for_batch(&counter.batch_done))
        {
            ADD_FAILURE() << "the event thread did not see batch " << batch << " within 30 s";
            break;
        }
    }
    /* Termination also ends an event thread still waiting for events that never came. */
    EXPECT_EQ(base_jd_event_term(&context), BASE_OK);
    // The join comes before the semaphore is destroyed and the results are read, as the thread may
    // use both until it ends.
    pthread_join(thread, nullptr);
    sem_destroy(&counter.batch_done);
    EXPECT_EQ(counter.done, 8u * 64u);
    EXPECT_FALSE(counter.bad_user_data);
    EXPECT_EQ(base_mem_free(&context, memory, 2), 0);
    EXPECT_EQ(new_violations(), 0u);
}

TEST_F(BaseRequests, SubmitErrorsMapToStatusCodes)
{
    setenv("QHOST_GPU0_FAIL", "submit:EBUSY", 1);
    create();
    base_jd_atom atom = {};
    atom.atom_number = 1;
    EXPECT_EQ(base_jd_submit(&context, &atom, 1), BASE_ERROR_BUSY);
}

/* A context whose device has one completion ready to read. */
void open_with_one_event(base_context *context, base_jd_atom *atom)
{
    memset(context, 0, sizeof(*context));
    ASSERT_TRUE(base_context_init(context, 0));
    memset(atom, 0, sizeof(*atom));
    atom->atom_number = 1;
    // The atom carries its own address, so a caller can tell that the event it gets belongs to
    // this atom.
    atom->user_data.words[0] = (uint64_t)(uintptr_t)atom;
    ASSERT_EQ(base_jd_submit(context, atom, 1), BASE_OK);
}

TEST_F(BaseRequests, FailedEventReads)
{
    const struct
    {
        const char *error;
        bool ends; /* the end-of-events event, else nothing and the next wait reads */
        const char *printed;
    } cases[] = {
        {"EPIPE", true, ""},
        {"EBADF", true, ""},
        {"EIO", true, "read: "},
        {"EAGAIN", false,
         "reading from event semaphore fd, events in queue and semaphore count probably out of sync: "},
        {"EINTR", false, ""},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.error);
        setenv("QHOST_GPU0_READ_ERROR", c.error, 1);
        // Only one read fails, so the wait after it can show whether the completion is still
        // there.
        setenv("QHOST_GPU0_READ_ERRORS", "1", 1);
        base_context local;
        base_jd_atom atom;
        open_with_one_event(&local, &atom);
        base_jd_event events[2];
        memset(events, 0xee, sizeof(events));
        qarn_test_capture captured_err(STDERR_FILENO);
        EXPECT_EQ(base_jd_event_wait_v2(&local, events, 2), c.ends ? 1u : 0u);
        const std::string printed = captured_err.finish();
        if (c.ends)
        {
            EXPECT_EQ(events[0].event_code, BASE_JD_EVENT_TERMINATED);
        }
        else
        {
            EXPECT_EQ(events[0].event_code, 0xeeeeeeeeu) << "nothing written";
            // After EAGAIN or EINTR the completion is not lost: the next wait delivers it with its
            // user data.
            ASSERT_EQ(base_jd_event_wait_v2(&local, events, 2), 1u);
            EXPECT_EQ(events[0].event_code, BASE_JD_EVENT_DONE);
            EXPECT_EQ(events[0].user_data.words[0], (uint64_t)(uintptr_t)&atom);
        }
        EXPECT_EQ(events[1].event_code, 0xeeeeeeeeu);
        if (c.printed[0] == '\0')
        {
            EXPECT_EQ(printed, "");
        }
        else
        {
            // rfind from position 0 tests for a prefix. The rest of the line is left open apart
            // from its closing newline.
            EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
            EXPECT_EQ(printed.back(), '\n');
        }
        base_context_term(&local);
    }
}

TEST_F(BaseRequests, WaitForNoEventsWritesNothing)
{
    // With room for an event, this error would produce the terminating one. With room for none,
    // even that must not be written.
    setenv("QHOST_GPU0_READ_ERROR", "EPIPE", 1);
    base_context local;
    base_jd_atom atom;
    open_with_one_event(&local, &atom);
    base_jd_event event;
    memset(&event, 0xee, sizeof(event));
    EXPECT_EQ(base_jd_event_wait_v2(&local, &event, 0), 0u);
    EXPECT_EQ(event.event_code, 0xeeeeeeeeu);
    base_context_term(&local);
}

/* A device that hangs up, or reports an error, ends delivery instead of waking the waiter
 * for ever with nothing to read. */
TEST_F(BaseRequests, HungUpDeviceEndsDelivery)
{
    for (const char *mode : {"1:close", "1:hup", "1:err"})
    {
        SCOPED_TRACE(mode);
        setenv("QHOST_GPU0_HANGUP", mode, 1);
        base_context local;
        memset(&local, 0, sizeof(local));
        ASSERT_TRUE(base_context_init(&local, 0));
        base_jd_atom atoms[2] = {};
        atoms[0].atom_number = 1;
        atoms[1].atom_number = 2;
        // Two atoms are submitted but only one completion is delivered. The second wait must
        // report the end of events in place of the other.
        ASSERT_EQ(base_jd_submit(&local, atoms, 2), BASE_OK);
        base_jd_event event = {};
        ASSERT_EQ(base_jd_event_wait_v2(&local, &event, 1), 1u);
        EXPECT_EQ(event.event_code, BASE_JD_EVENT_DONE);
        ASSERT_EQ(base_jd_event_wait_v2(&local, &event, 1), 1u);
        EXPECT_EQ(event.event_code, BASE_JD_EVENT_TERMINATED);
        base_context_term(&local);
    }
}

// Runs in the child of the death test. Status 3 means no context could be opened and 4 that the
// termination call returned; neither matches the expected SIGABRT.
[[noreturn]] void terminate_with_failing_request()
{
    base_context context;
    memset(&context, 0, sizeof(context));
    if (!base_context_init(&context, 0))
    {
        exit(3);
    }
    base_jd_event_term(&context);
    exit(4);
}

TEST_F(BaseRequests, FailedTerminationRequestEndsTheProcess)
{
    // The child inherits this setting. The fixture's own context is never created here, so
    // TearDown has none to terminate.
    setenv("QHOST_GPU0_FAIL", "term", 1);
    EXPECT_EXIT(terminate_with_failing_request(), testing::KilledBySignal(SIGABRT),
                "==>\\[ERROR\\] \\([^)]*\\) BASE: In file: \\.\\./base/src/qarn_base_kbase  line: 361 "
                "base_jd_event_term\nCould not notify message handler of driver termination\\. As a result, "
                "your application may not terminate properly\\.\n");
}

} // namespace
