// What the test backend (server.mjs) answers for the account, its folders and its upload history,
// for the tests that look for it in what the agent gives back.

export const me = {
  email: 'user@test.invalid',
  status: 'active',
  vantoraParentId: 'folder-1',
  vantoraParentName: 'Recordings',
  activatedAt: 1700000000000,
};
export const folders = [
  { id: 'folder-1', name: 'Recordings', path: '/Recordings', project_id: 'p-1', project_name: 'Main' },
  { id: 'folder-2', name: 'Drafts', path: '/Main/Drafts', project_id: 'p-1', project_name: 'Main' },
];
export const uploads = [
  { id: 7, title: 'Demo', sizeBytes: 1024, vantoraVideoId: 'video-7', playLink: null, status: 'uploaded',
    createdAt: 1700000000000, completedAt: 1700000001000 },
];
