// DELETE /trust: removes every trust entry of a user. The answer is the same
// whether or not the user had any.
#include "framework/request/ParamStore.h"
#include "framework/shapes/ReadReach.h"
#include "framework/shapes/Shapes.h"
#include "framework/webmodule/Handlers.h"

namespace lumora {

LUMORA_DESCRIPTION(CatalogueStatement, TrustDelete, "DeleteTrust") { return {"MyQDeleteTrust"}; }

namespace {

// The statement finds the rows it deletes by its own condition, whatever
// user the body names: judged as a read by that condition is. Without a
// unique index on the user the database reads, and locks, every row for it.
RequestClass TrustDeleteReach(const TableIndexes* indexes) {
  return ReachOfQuery(Catalogue::Get().query(TrustDelete().statement), indexes, {});
}

}  // namespace

LUMORA_HANDLER(DeleteTrust, TrustDeleteReach) {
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
