#ifndef WSI_FIXTURE_H
#define WSI_FIXTURE_H

/* Fixtures of the WSI and external-memory suites: each selects the window-system backend whose
 * surface extension and application window the framework uses, and keeps ENABLE_WSI_LAYER as
 * it was before the fixture run, whatever the test does to it. */

#include "qarn_utf.h"

extern const char *const wsi_backend_list[1];

/* The backend of the current fixture run ("VK_EXT_headless_surface" until a fixture sets one). */
const char *get_wsi_backend(void);

/* Remembers ENABLE_WSI_LAYER at creation and restores it (or its absence) on destruction. The
 * object lives in the suite's fixture pool; only the saved copy is heap memory. */
class wsi_backend_fixture
{
  public:
    wsi_backend_fixture();
    virtual ~wsi_backend_fixture();
    wsi_backend_fixture(const wsi_backend_fixture &) = delete;
    wsi_backend_fixture &operator=(const wsi_backend_fixture &) = delete;

    const char *m_env_name;
    char *m_saved_value;
};

void *wsi_fixture_create(qarn_utf_suite *test_suite);
void *wsi_display_fixture_create(qarn_utf_suite *test_suite);
void *wsi_fixture_create_headless(qarn_utf_suite *test_suite);
void wsi_fixture_destroy(qarn_utf_suite *test_suite);

#endif
