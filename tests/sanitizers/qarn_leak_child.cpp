/* Leaks on purpose, so that LeakSanitizer, with the project's suppressions loaded, must report
 * the leak in this program's own function and fail the run. */

#include <stdlib.h>
#include <string.h>

void *volatile qarn_leak_sink;

__attribute__((noinline)) void qarn_leak_child_lose_blocks()
{
    for (int i = 0; i < 8; i++)
    {
        void *block = malloc(100);
        memset(block, 0x5a, 100);
        qarn_leak_sink = block;
    }
    qarn_leak_sink = NULL;
}

int main()
{
    qarn_leak_child_lose_blocks();
    return 0;
}
