// Filled in at build time with the service origin the build was configured for; the placeholder
// stands in this file alone, so the embedder has one file to fill in.
export const serviceOrigin = "@KORVANE_SERVICE_ORIGIN@";
