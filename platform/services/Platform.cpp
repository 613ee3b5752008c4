#include "../Services.h"

namespace Platform {

static PlatformServices s_services;

void Install(const PlatformServices& services)
{
    s_services = services;
}

const PlatformServices& Services()
{
    return s_services;
}

}
