// The JSON object of one enrollment row as the enrollment queries answer with it.
#pragma once

#include "data/db_pool.h"
#include "base/json.h"

namespace ludora {

// Adds the members of an `enrolllist` row to object, in reply order: competitionname,
// enrollname, group, enrolltelephone, telephone2, idcard, openid, laizi, biketype, time,
// enrollsex, TShirt, name2, wifehusban, remark, payed. NULL columns give "".
void AddEnrollmentMembers(JsonObject& object, const DbRow& row);

}  // namespace ludora
