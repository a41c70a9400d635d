/* Bounded string functions. */

#include "cutils_cstr.h"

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
