/*
 * Holds one program-wide copy of the platform services, set by Install and read by Services and
 * Log.
 */
#include "../Services.h"

namespace Platform {

static PlatformServices s_services;

void Install(const PlatformServices& services)
{
    // The whole set is copied, replacing any earlier one.
    s_services = services;
}

const PlatformServices& Services()
{
    return s_services;
}

void Log(StringView line)
{
    // Logging does nothing until a log has been installed.
    if (s_services.Log)
        s_services.Log->WriteLine(line);
}

}
