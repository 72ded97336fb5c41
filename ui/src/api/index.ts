// Everything the screens may reach beyond the page goes through these.
export * from './commands';
export * from './modules';
export * from './update';
export type * from './types';
