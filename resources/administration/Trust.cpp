// DELETE /trust: removes every trust entry of a user. The answer is the same
// whether or not the user had any.
#include "framework/request/ParamStore.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_DESCRIPTION(CatalogueStatement, TrustDelete, "DeleteTrust") { return {"MyQDeleteTrust"}; }

// A write: bounded, as every write is.
LUMORA_HANDLER(DeleteTrust, BoundedReach) {
  if (!WriteFrame(ctx, NonObject::Refused)) return;
  if (KeyHoldsBlankText(ctx.JSONObj(), "username")) {
    FieldRequired(ctx, "username");
    return;
  }
  const std::string user = BodyBindValue(ctx, "username");  // missing: the error page
  ctx.MyCon2().execute(StatementText(TrustDelete()), {{"cUser", user}});
  RequestEcho(ctx);
  ShowRespon(ctx, 200, true, "Successfully Deleted Data!");
}

}  // namespace lumora
