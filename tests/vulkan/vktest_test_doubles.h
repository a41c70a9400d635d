#ifndef VKTEST_TEST_DOUBLES_H
#define VKTEST_TEST_DOUBLES_H

/* Test classes derived from the framework's. They are compiled, as the framework is, without
 * run-time type information: each has an out-of-line virtual destructor so that its virtual
 * table is made only there. */

#include <stdint.h>
#include <vector>

#include "vktest_base.h"
#include "vktest_target.h"

/* A target with no instance or device. */
class bare_target : public vktest_target
{
  public:
    ~bare_target() override;
};

/* What the fake device was asked. */
struct fake_record
{
    std::vector<uint32_t> allocated_types;
    int map_calls = 0;
    std::vector<VkCommandPoolCreateFlags> pool_flags;
    std::vector<bool> protected_submits;
    std::vector<VkBufferMemoryBarrier> buffer_barriers;
    std::vector<VkPipelineStageFlags> barrier_stages; /* source, destination per barrier call */
    int copies = 0;
    VkDeviceSize copied = 0;
    int queue2_calls = 0;
    int destroyed_images = 0;
    int freed_memory = 0;
};
extern fake_record fake;

/* Distinct made-up handles. */
uint64_t next_fake_handle();
template <typename Handle> Handle fake_handle()
{
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(next_fake_handle()));
}

/* A target whose every call lands on the fake device: memory type 0 is host-visible and
 * coherent, type 1 protected. */
class fake_target : public vktest_target
{
  public:
    explicit fake_target(bool protected_device);
    ~fake_target() override;
};

/* A test object that notes the memory flags its resources ask for. */
class noting_base : public vktest_base
{
  public:
    using vktest_base::vktest_base;
    ~noting_base() override;
    uint32_t find_memory_type_index(VkMemoryRequirements requirements, VkMemoryPropertyFlags wanted) override;
    std::vector<VkMemoryPropertyFlags> wanted_flags;
};

#endif
