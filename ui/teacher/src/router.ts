// Which screen a window shows is chosen by the route in the address's fragment.
import { createRouter, createWebHashHistory, createMemoryHistory, type RouteRecordRaw } from 'vue-router'
import CockpitLayout from './pages/CockpitLayout.vue'
import BeamerPage from './pages/beamer/BeamerPage.vue'
import OverlayPage from './pages/overlay/OverlayPage.vue'
import NotFoundPage from './pages/NotFoundPage.vue'

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/cockpit' },
  {
    path: '/cockpit',
    component: CockpitLayout,
    children: [
      { path: '', name: 'start', component: () => import('./pages/start/StartPage.vue'), meta: { area: 'start' } },
      { path: 'pool', name: 'pool', component: () => import('./pages/pool/PoolPage.vue'), meta: { area: 'pool' } },
      { path: 'session', redirect: '/cockpit/playlists' },
      { path: 'playlists', name: 'playlists', component: () => import('./pages/playlists/PlaylistsPage.vue'), meta: { area: 'pl' } },
      { path: 'live', name: 'live', component: () => import('./pages/live/SessionLivePage.vue'), meta: { area: 'live' } },
      { path: 'connection', name: 'connection', component: () => import('./pages/connection/ConnectionAssistant.vue'), meta: { area: 'conn' } },
      { path: 'courses', name: 'courses', component: () => import('./pages/courses/CoursesPage.vue'), meta: { area: 'courses' } },
      { path: 'archive', name: 'archive', component: () => import('./pages/archive/ArchivePage.vue'), meta: { area: 'archive' } },
      { path: 'manual', name: 'manual', component: () => import('./pages/manual/HandbuchPage.vue'), meta: { area: 'manual' } },
      { path: 'settings', name: 'settings', component: () => import('./pages/settings/SettingsPage.vue'), meta: { area: 'settings' } },
    ],
  },
  { path: '/beamer', name: 'beamer', component: BeamerPage, meta: { bare: true } },
  { path: '/overlay', name: 'overlay', component: OverlayPage, meta: { bare: true } },
  { path: '/:pathMatch(.*)*', name: 'notFound', component: NotFoundPage },
]

export function createAppRouter(memory = false) {
  return createRouter({ history: memory ? createMemoryHistory() : createWebHashHistory(), routes })
}
