// The lint rules of both web apps, their unit tests and browser checks: rules that find faults (an unused
// value, a Vue prop mutated, a promise left unhandled in a template handler), not layout, which Prettier keeps.
// Each app's eslint.config.mjs passes its own installed packages in.
export function lintConfig({ js, tseslint, vue, globals }) {
  return tseslint.config(
    { ignores: ['dist/**', 'node_modules/**', 'relay-data/**', 'public/**'] },
    js.configs.recommended,
    ...tseslint.configs.recommended,
    ...vue.configs['flat/essential'],
    {
      files: ['**/*.vue'],
      languageOptions: { parserOptions: { parser: tseslint.parser } },
    },
    {
      languageOptions: { globals: { ...globals.browser, ...globals.node } },
      rules: {
        // Names and types are the code's own choice; these say nothing about a fault.
        'vue/multi-word-component-names': 'off',
        '@typescript-eslint/no-explicit-any': 'off',
        '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' }],
        // `ok ? resolve() : reject()` and `a && b()` as statements are the code's way of writing a branch.
        '@typescript-eslint/no-unused-expressions': ['error', { allowShortCircuit: true, allowTernary: true }],
        // The question editor's option forms fill in fields of the form object their parent owns and
        // passes down (one reactive form per question); replacing the prop itself is still a fault.
        'vue/no-mutating-props': ['error', { shallowOnly: true }],
      },
    },
  )
}
