// Early return for the bounded reads of the S3M and XM loaders: the first failed read ends the load.
#pragma once

#define TREVMOR_CONCAT_INNER(a, b) a##b
#define TREVMOR_CONCAT(a, b) TREVMOR_CONCAT_INNER(a, b)

// TREVMOR_TRY(auto x, reader.read_u16("file header"));  binds the value or returns the LoadError.
#define TREVMOR_TRY(decl, expr) TREVMOR_TRY_IMPL(decl, expr, TREVMOR_CONCAT(trevmor_try_, __LINE__))
#define TREVMOR_TRY_IMPL(decl, expr, tmp) \
  auto tmp = (expr);                      \
  if (!tmp) return tmp.error();           \
  decl = std::move(tmp.value())

// TREVMOR_CHECK(reader.skip(12, "file header"));  for reads whose value is not kept.
#define TREVMOR_CHECK(expr) TREVMOR_CHECK_IMPL(expr, TREVMOR_CONCAT(trevmor_check_, __LINE__))
#define TREVMOR_CHECK_IMPL(expr, tmp) \
  if (auto tmp = (expr); !tmp) return tmp.error()
