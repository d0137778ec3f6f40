#!/usr/bin/env bash
# ESLint over web/ (web/eslint.config.js), as pinned in web/package-lock.json;
# no browser is downloaded. Any finding fails.
#
# usage: scripts/web-lint.sh
set -euo pipefail
cd "$(dirname "$0")/../web"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
npx --no-install eslint --max-warnings 0 .
echo "web-lint.sh: no findings"
