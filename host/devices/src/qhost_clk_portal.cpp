/* Simulated test portal of the kernel's clock-rate trace test module, at its debugfs path.
 *
 * Each write is one command "NAME=SEQ"; it queues exactly one reply, which the next reads
 * return (a read shorter than the reply leaves the rest for the following read; a read with
 * nothing queued returns 0). Replies:
 *   GET_PLATFORM         ACK="{SEQ:n, PLATFORM:word}"
 *   GET_CLK_RATE_MGR     ACK="{SEQ:n, RATE:[0x..., 0x...], GPU_IDLE:i}"  (the manager)
 *   GET_CLK_RATE_TRACE   ACK="{SEQ:n, RATE:[0x..., 0x...], GPU_IDLE:i}"  (the trace)
 *   GET_TRACE_SNAPSHOT   ACK="{SEQ:n, SNAPSHOT_ARRAY:[(0xfirst, 0xsecond, rises, drops), ...]}"
 *                        per clock: the rate at this session's previous snapshot (or at open),
 *                        the rate now, and the rises and drops seen in between
 *   INC_PM_CTX_CNT, DEC_PM_CTX_CNT   ACK="{SEQ:n, PM_CTX_CNT:count}"
 *   INVOKE_NOTIFY_42KHZ  ACK="{SEQ:n, NOTIFY_KHZ:42}", and a power:gpu_frequency event
 *   CLOSE_PORTAL         ACK="{SEQ:n, CLOSED:1}", then one result line: "KUTF_RESULT_PASS:..."
 *                        or, when the session refused a command, "KUTF_RESULT_FAIL:..."
 *   anything else        NACK="{SEQ:n, MSG:...}"
 * Power-management counts taken by a session are given back when its descriptor closes.
 *
 * Knobs (read at every command):
 *   QHOST_CLK_PORTAL=absent|denied   the portal does not exist / cannot be opened (EACCES)
 *   QHOST_CLK_NACK=NAME[,NAME]       these commands are refused
 *   QHOST_CLK_MALFORMED=NAME[,NAME]  these commands get an ACK without their fields
 *   QHOST_CLK_COUNT=n                clocks listed (1 to 8, default 2)
 *   QHOST_CLK_EXTRA_CLOCK=manager|trace|snapshot   that reply lists one clock more
 *   QHOST_CLK_NO_GPU_IDLE=1          rate replies have no GPU_IDLE field
 *   QHOST_CLK_SNAPSHOT_HZ=hz         snapshots report this rate for powered clocks instead
 *   QHOST_CLK_UNSETTLED=1            every snapshot reports a rate change on every clock */

#include "qhost_clk_rate.h"
#include "qhost_device.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace
{

const char qhostp_portal_name[] = "clk_rate_portal";
const char qhostp_portal_path[] = "/sys/kernel/debug/kutf_tests/clk_rate_trace/rate_trace/portal/0/run";
/* The kernel side takes at most this much in one write. */
const size_t qhostp_portal_max_command = 256;

struct qhostp_portal
{
    std::mutex lock;
    std::deque<std::string> replies;
    size_t front_offset = 0; /* bytes of replies.front() already read */
    int pm_held = 0;
    uint64_t mark_rate[QHOST_CLK_MAX_CLOCKS] = {};
    uint64_t mark_ups[QHOST_CLK_MAX_CLOCKS] = {};
    uint64_t mark_downs[QHOST_CLK_MAX_CLOCKS] = {};
    bool closed = false;
    std::string first_refused;
    unsigned refused = 0;
};

std::atomic<unsigned> qhostp_portals_open{0};

bool qhostp_listed(const char *knob, const std::string &command)
{
    const char *list = qhost_knob(knob);
    if (list == nullptr)
    {
        return false;
    }
    std::string rest(list);
    size_t start = 0;
    while (start <= rest.size())
    {
        size_t end = rest.find(',', start);
        if (end == std::string::npos)
        {
            end = rest.size();
        }
        if (rest.compare(start, end - start, command) == 0)
        {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool qhostp_extra_clock(const char *reply)
{
    const char *extra = qhost_knob("QHOST_CLK_EXTRA_CLOCK");
    return extra != nullptr && strcmp(extra, reply) == 0;
}

int qhostp_clock_count(const char *reply)
{
    const long long count = std::min<long long>(
        std::max<long long>(qhost_knob_integer("QHOST_CLK_COUNT", 2), 1), QHOST_CLK_MAX_CLOCKS - 1);
    return (int)count + (qhostp_extra_clock(reply) ? 1 : 0);
}

std::string qhostp_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string qhostp_format(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

std::string qhostp_rate_reply(int seq, const char *which)
{
    qhost_clk_view view;
    qhost_clk_view_now(&view);
    const int count = qhostp_clock_count(which);
    std::string reply = qhostp_format("ACK=\"{SEQ:%d, RATE:[", seq);
    for (int i = 0; i < count; i++)
    {
        reply += qhostp_format("%s0x%llx", i == 0 ? "" : ", ", (unsigned long long)view.rate_hz[i]);
    }
    reply += "]";
    if (!qhost_knob_on("QHOST_CLK_NO_GPU_IDLE"))
    {
        reply += qhostp_format(", GPU_IDLE:%d", view.pm_count > 0 ? 0 : 1);
    }
    return reply + "}\"";
}

std::string qhostp_snapshot_reply(qhostp_portal *portal, int seq)
{
    qhost_clk_view view;
    qhost_clk_view_now(&view);
    const int count = qhostp_clock_count("snapshot");
    const bool unsettled = qhost_knob_on("QHOST_CLK_UNSETTLED");
    const char *reported = qhost_knob("QHOST_CLK_SNAPSHOT_HZ");
    auto shown = [&](uint64_t rate)
    { return reported != nullptr && rate != 0 ? strtoull(reported, nullptr, 0) : rate; };
    std::string reply = qhostp_format("ACK=\"{SEQ:%d, SNAPSHOT_ARRAY:[", seq);
    for (int i = 0; i < count; i++)
    {
        const unsigned long long ups = view.ups[i] - portal->mark_ups[i] + (unsigned)unsettled;
        const unsigned long long downs = view.downs[i] - portal->mark_downs[i];
        reply += qhostp_format("%s(0x%llx, 0x%llx, %llu, %llu)", i == 0 ? "" : ", ",
                               (unsigned long long)shown(portal->mark_rate[i]),
                               (unsigned long long)shown(view.rate_hz[i]), ups, downs);
    }
    for (int i = 0; i < QHOST_CLK_MAX_CLOCKS; i++)
    {
        portal->mark_rate[i] = view.rate_hz[i];
        portal->mark_ups[i] = view.ups[i];
        portal->mark_downs[i] = view.downs[i];
    }
    return reply + "]}\"";
}

std::string qhostp_refuse(qhostp_portal *portal, const std::string &command, int seq, const char *why)
{
    if (portal->refused++ == 0)
    {
        portal->first_refused = command;
    }
    return qhostp_format("NACK=\"{SEQ:%d, MSG:%s '%s'}\"", seq, why, command.c_str());
}

/* The last line one command queues (CLOSE_PORTAL queues its ACK first). */
std::string qhostp_answer(qhostp_portal *portal, const std::string &command, int seq)
{
    if (portal->closed)
    {
        return qhostp_refuse(portal, command, seq, "portal closed before");
    }
    if (qhostp_listed("QHOST_CLK_NACK", command))
    {
        return qhostp_refuse(portal, command, seq, "refused");
    }
    if (qhostp_listed("QHOST_CLK_MALFORMED", command))
    {
        return qhostp_format("ACK=\"{SEQ:%d, %s:?}\"", seq, command.c_str());
    }
    if (command == "GET_PLATFORM")
    {
        return qhostp_format("ACK=\"{SEQ:%d, PLATFORM:%s}\"", seq, qhost_clk_platform());
    }
    if (command == "GET_CLK_RATE_MGR")
    {
        return qhostp_rate_reply(seq, "manager");
    }
    if (command == "GET_CLK_RATE_TRACE")
    {
        return qhostp_rate_reply(seq, "trace");
    }
    if (command == "GET_TRACE_SNAPSHOT")
    {
        return qhostp_snapshot_reply(portal, seq);
    }
    if (command == "INC_PM_CTX_CNT" || command == "DEC_PM_CTX_CNT")
    {
        const int delta = command == "INC_PM_CTX_CNT" ? 1 : -1;
        int count = 0;
        if (!qhost_clk_pm_change(delta, &count))
        {
            return qhostp_refuse(portal, command, seq, "count already 0 for");
        }
        portal->pm_held += delta;
        return qhostp_format("ACK=\"{SEQ:%d, PM_CTX_CNT:%d}\"", seq, count);
    }
    if (command == "INVOKE_NOTIFY_42KHZ")
    {
        qhost_ftrace_gpu_frequency(42);
        return qhostp_format("ACK=\"{SEQ:%d, NOTIFY_KHZ:42}\"", seq);
    }
    if (command == "CLOSE_PORTAL")
    {
        portal->closed = true;
        portal->replies.push_back(qhostp_format("ACK=\"{SEQ:%d, CLOSED:1}\"", seq));
        if (portal->refused == 0)
        {
            return "KUTF_RESULT_PASS:clk_rate_trace portal session ended";
        }
        return qhostp_format("KUTF_RESULT_FAIL:%u command(s) refused, the first %s", portal->refused,
                             portal->first_refused.c_str());
    }
    return qhostp_refuse(portal, command, seq, "unknown command");
}

bool qhostp_portal_match(const char *path)
{
    return strcmp(path, qhostp_portal_path) == 0;
}

bool qhostp_portal_absent(void)
{
    const char *knob = qhost_knob("QHOST_CLK_PORTAL");
    return knob != nullptr && strcmp(knob, "absent") == 0;
}

int qhostp_portal_access(const char *, int)
{
    if (qhostp_portal_absent())
    {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

int qhostp_portal_open(const char *, int flags, void **state)
{
    const char *knob = qhost_knob("QHOST_CLK_PORTAL");
    if (qhostp_portal_absent() || (flags & O_DIRECTORY) != 0)
    {
        errno = qhostp_portal_absent() ? ENOENT : ENOTDIR;
        return -1;
    }
    if (knob != nullptr && strcmp(knob, "denied") == 0)
    {
        errno = EACCES;
        return -1;
    }
    const int fd = qhost_real()->open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        return -1;
    }
    qhostp_portal *portal = new qhostp_portal;
    qhost_clk_view view;
    qhost_clk_view_now(&view);
    for (int i = 0; i < QHOST_CLK_MAX_CLOCKS; i++)
    {
        portal->mark_rate[i] = view.rate_hz[i];
        portal->mark_ups[i] = view.ups[i];
        portal->mark_downs[i] = view.downs[i];
    }
    qhostp_portals_open++;
    *state = portal;
    return fd;
}

ssize_t qhostp_portal_write(int, void *state, const void *buffer, size_t count)
{
    qhostp_portal *portal = static_cast<qhostp_portal *>(state);
    if (count == 0)
    {
        return 0;
    }
    if (count > qhostp_portal_max_command)
    {
        errno = EINVAL;
        return -1;
    }
    std::string text(static_cast<const char *>(buffer), count);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
    {
        text.pop_back();
    }
    const size_t equals = text.find('=');
    std::string command = text.substr(0, equals);
    int seq = 0;
    bool well_formed = equals != std::string::npos && equals > 0 && equals + 1 < text.size();
    if (well_formed)
    {
        char *end = nullptr;
        const long value = strtol(text.c_str() + equals + 1, &end, 10);
        well_formed = *end == '\0' && value >= 0 && value <= 255;
        seq = well_formed ? (int)value : 0;
    }
    std::lock_guard<std::mutex> guard(portal->lock);
    if (!well_formed)
    {
        portal->replies.push_back(qhostp_refuse(portal, text, 0, "malformed command"));
        return (ssize_t)count;
    }
    portal->replies.push_back(qhostp_answer(portal, command, seq));
    return (ssize_t)count;
}

ssize_t qhostp_portal_read(int, void *state, void *buffer, size_t count)
{
    qhostp_portal *portal = static_cast<qhostp_portal *>(state);
    std::lock_guard<std::mutex> guard(portal->lock);
    if (portal->replies.empty() || count == 0)
    {
        return 0;
    }
    const std::string &front = portal->replies.front();
    const size_t n = std::min(count, front.size() - portal->front_offset);
    memcpy(buffer, front.data() + portal->front_offset, n);
    portal->front_offset += n;
    if (portal->front_offset == front.size())
    {
        portal->replies.pop_front();
        portal->front_offset = 0;
    }
    return (ssize_t)n;
}

void qhostp_portal_close(int, void *state)
{
    qhostp_portal *portal = static_cast<qhostp_portal *>(state);
    for (int count = 0; portal->pm_held > 0; portal->pm_held--)
    {
        qhost_clk_pm_change(-1, &count);
    }
    qhostp_portals_open--;
    delete portal;
}

void qhostp_portal_report(int, void *state, void (*line)(void *sink, const char *text), void *sink)
{
    qhostp_portal *portal = static_cast<qhostp_portal *>(state);
    std::lock_guard<std::mutex> guard(portal->lock);
    char text[128];
    snprintf(text, sizeof(text), "portal %s, %zu replies unread, %d power counts held",
             portal->closed ? "closed" : "not closed", portal->replies.size(), portal->pm_held);
    line(sink, text);
}

} // namespace

unsigned qhost_clk_portals_open(void)
{
    return qhostp_portals_open.load();
}

extern const qhost_model qhost_clk_portal_model = {
    qhostp_portal_name,   /* name */
    qhostp_portal_match,  /* match */
    qhostp_portal_open,   /* open */
    nullptr,              /* ioctl */
    nullptr,              /* mmap */
    nullptr,              /* munmap */
    qhostp_portal_read,   /* read */
    qhostp_portal_write,  /* write */
    nullptr,              /* lseek */
    nullptr,              /* dup: a duplicate is a plain descriptor */
    qhostp_portal_close,  /* close */
    nullptr,              /* fstat */
    qhostp_portal_report, /* report */
    qhostp_portal_access, /* access */
};
