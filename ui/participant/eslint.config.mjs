// ESLint for this app, its tests and browser checks; the rules are both apps' (../eslint.shared.mjs).
import js from '@eslint/js'
import vue from 'eslint-plugin-vue'
import globals from 'globals'
import tseslint from 'typescript-eslint'
import { lintConfig } from '../eslint.shared.mjs'

export default lintConfig({ js, tseslint, vue, globals })
