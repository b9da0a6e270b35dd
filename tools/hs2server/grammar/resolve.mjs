// The grammar package is published as ES modules whose imports leave out the
// ".js" ending and name folders; Node resolves neither on its own, so this
// hook retries a relative import with the ending and with "/index.js".
export async function resolve(specifier, context, next) {
  try {
    return await next(specifier, context);
  } catch (e) {
    if (!specifier.startsWith('.') || !['ERR_MODULE_NOT_FOUND', 'ERR_UNSUPPORTED_DIR_IMPORT'].includes(e.code)) {
      throw e;
    }
    for (const suffix of ['.js', '/index.js']) {
      try {
        return await next(specifier + suffix, context);
      } catch {
        // the next form
      }
    }
    throw e;
  }
}
