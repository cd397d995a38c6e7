// Each subsystem registers its own command words; RegisterHandlers calls them all.
#pragma once

#include "server/route_table.h"

namespace ludora {

void RegisterCatalogueHandlers(RouteTable& routes);
void RegisterPictureHandlers(RouteTable& routes);     // pictures, regulations, certificates
void RegisterBrowsingHandlers(RouteTable& routes);    // track files, publicity notices
void RegisterResultHandlers(RouteTable& routes);      // photo listings, results inquiry
void RegisterLoginHandlers(RouteTable& routes);       // the WeChat login exchange
void RegisterActivityHandlers(RouteTable& routes);    // online-marathon runs, positions
void RegisterPaymentHandlers(RouteTable& routes);     // payment confirmation
void RegisterEnrollmentQueryHandlers(RouteTable& routes);
void RegisterEnrollHandlers(RouteTable& routes);      // the three enrollment entry points

}  // namespace ludora
