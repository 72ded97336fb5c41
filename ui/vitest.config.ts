import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'happy-dom',
      include: ['src/**/*.test.{ts,tsx}'],
      setupFiles: ['src/test/setup.ts'],
      restoreMocks: true,
      mockReset: true,
      unstubGlobals: true,
      // Far from UTC, so that a date shown in local time instead of UTC fails.
      env: { TZ: 'Asia/Kamchatka' },
    },
  }),
);
