/* The device models the interposer consults, in order; the first whose matcher claims a
 * path serves it. */

#include "qhost_device.h"

extern const qhost_model qhost_dma_buf_te_model;
extern const qhost_model qhost_gpu_model;
extern const qhost_model qhost_clk_portal_model;
extern const qhost_model qhost_sysfs_freq_model;
extern const qhost_model qhost_ftrace_model;

const qhost_model *const qhost_models[] = {
    &qhost_dma_buf_te_model,
    &qhost_gpu_model,
    &qhost_clk_portal_model,
    &qhost_sysfs_freq_model,
    &qhost_ftrace_model,
    nullptr,
};
