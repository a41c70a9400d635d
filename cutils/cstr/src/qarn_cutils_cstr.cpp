/* Bounded string functions. */

#include "cutils_cstr.h"
#include "cdbg.h"

#include <string.h>

int cutils_cstr_strncmp(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char left = (unsigned char)a[i];
        const unsigned char right = (unsigned char)b[i];
        if (left != right)
        {
            return left < right ? -1 : 1;
        }
        if (left == '\0')
        {
            break;
        }
    }
    return 0;
}

size_t cutils_cstr_strnlen(const char *text, size_t n)
{
    size_t length = 0;
    while (length < n && text[length] != '\0')
    {
        ++length;
    }
    return length;
}

char *cutils_cstr_strncpy(char *destination, size_t destination_size, const char *source, size_t n)
{
    const size_t length = cutils_cstr_strnlen(source, n);
    const size_t needed = length < n ? length + 1 : length;
    if (needed > destination_size)
    {
        cdbgp_print_header_message(
            CDBG_CHANNEL_ERR, "ERROR", "CUTILS", CDBGP_LOCATION("../cutils/cstr/src/qarn_cutils_cstr", 1488),
            "cutils_cstr_strncpy", "The destination buffer is not big enough to copy \"%s\"", source);
        cdbgp_abort();
    }
    memcpy(destination, source, needed);
    return destination;
}

char *cutils_cstr_strchr(const char *text, int character)
{
    const char wanted = (char)character;
    for (;; ++text)
    {
        if (*text == wanted)
        {
            return const_cast<char *>(text);
        }
        if (*text == '\0')
        {
            return NULL;
        }
    }
}
