// DELETE /trust: removes every trust entry of a user. The answer is the same
// whether or not the user had any.
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_HANDLER(DeleteTrust) {
  if (!WriteFrame(ctx, NonObject::Refused)) return;
  if (KeyHoldsBlankText(ctx.JSONObj(), "username")) {
    FieldRequired(ctx, "username");
    return;
  }
  ctx.MyQtemp.Clear();
  ctx.MyQtemp.Add("DELETE FROM trust ");
  ctx.MyQtemp.Add(" WHERE `user` = :cUser");
  ctx.MyQtemp.Bind("cUser", BodyBindValue(ctx, "username"));  // missing: the error page
  ctx.MyCon2().execute(ctx.MyQtemp.SQL(), ctx.MyQtemp.params());
  RequestEcho(ctx);
  ShowRespon(ctx, 200, true, "Successfully Deleted Data!");
}

}  // namespace lumora
