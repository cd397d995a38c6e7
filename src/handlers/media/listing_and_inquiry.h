// The photo listings and the results inquiry: handlers that read the file store only
// (folders and result files) and always answer with JSON, even when nothing is found.
#pragma once

#include "handlers/handler_context.h"
#include "server/request.h"

namespace ludora {

// "protocolcameraman": the entries of the photo folder of event date + numnum (the
// photographers' folders) as {"pn":[{"checked":"true","name":title},...]}, by name.
Outcome HandlePhotographerList(Request& request, const HandlerContext& context);

// "protocol9picname": page "pagenumber=" (9 titles each, from 0) of the ".jpg" pictures
// in the "small" folder of photographer "name9pic=" of event date + numnum, as
// {"pn":[{"filename":title},...]}, by name.
Outcome HandlePictureNames(Request& request, const HandlerContext& context);

// "protocolinquiry": the first record whose code equals "numcode=" (its letters made
// upper case) in the result files A to H of event date + numnum, as
// {"tip":"name  第rank名  成绩result"}, or {"tip":"未查到记录"} when none holds it.
Outcome HandleResultInquiry(Request& request, const HandlerContext& context);

}  // namespace ludora
