// The page's own code (ui/ and the team view's script) runs in the browser as ES modules.
import js from "@eslint/js";
import globals from "globals";

export default [
  {
    files: ["ui/**/*.js", "service/team-view/**/*.js"],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2023, sourceType: "module", globals: globals.browser },
    rules: {
      ...js.configs.recommended.rules,
      eqeqeq: "error",
      "no-shadow": "error",
      "prefer-const": "error",
    },
  },
];
